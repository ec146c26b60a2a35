/*
 * Supplies the tests with worker programs, and with the source text of those made by changing
 * another file. A variant's name goes through variantPath, which for a derived one applies its
 * text changes, swaps its opening comment and writes the result to the derived folder;
 * variantProgram then builds from that path and keeps the program for the life of the process.
 * Function-local statics hold the table and the programs, with mutexes around the writing and the
 * building.
 */
#include "tests/explore/support/programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

using race_worker_build::raceDemoWorkers;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;

namespace explore_test_support {

// Built at the first call, which C++ runs once even if threads arrive together. It uses the
// unchanged workers, unlike the variant "race_demo", which makes 2 passes.
WorkerProgram const& raceDemoProgram() {
  static WorkerProgram const program(raceDemoWorkers());
  return program;
}

namespace {

// Variants that are another file with a few changes, written out when first asked for: the
// file's opening comment replaced by the variant's own, where it has one, and each change made.
struct Derived {
  char const* name;
  char const* from;     // in the source tree
  char const* comment;  // the variant's opening comment, or null to keep the file's
  // Applied in order, each to the text the one before left.
  TextChanges changes;
};

// `text` with its opening comment (its first lines that begin with "//") replaced.
std::string withComment(std::string const& text, char const* comment) {
  if (comment == nullptr) {
    return text;
  }
  // Stays at the start of a line, or at the text's end, where the comparison fails and the loop
  // stops. For "// a\n// b\n#include" it goes 0, 5, 10, and the text from 10 on is kept. A file
  // without an opening comment just gets the new one in front.
  std::string::size_type end = 0;
  while (text.compare(end, 2, "//") == 0) {
    std::string::size_type const line = text.find('\n', end);
    end = line == std::string::npos ? text.size() : line + 1;
  }
  return comment + text.substr(end);
}

std::vector<Derived> const& derivedVariants() {
  // A change replaces the first match, so its text must copy the source's spacing and hold enough
  // context. In unheld_unlock the second change begins with the closing brace because "
  // unlockSharedString();\n" alone would also match inside the six-space line the first change
  // inserts. In throws, index 17 of a text such as ", added by thread2" is the thread's digit,
  // which picks out worker 2, and pass == 2 is the third pass, counting from 0.
  static std::vector<Derived> const derived = {
      {"race_demo",
       "src/workers.cpp",
       nullptr,
       {{"passesPerWorker = 25;", "passesPerWorker = 2;"}}},
      // A worker's place between two appends is a place of its own; one pass each, printing
      // at 40 characters, so that every schedule can be run.
      {"two_appends",
       "src/workers.cpp",
       nullptr,
       {{"passesPerWorker = 25;", "passesPerWorker = 1;"},
        {"printThreshold = 70;", "printThreshold = 40;"},
        {"      append(shared, additionText);\n",
         "      append(shared, additionText);\n      append(shared, additionText);\n"}}},
      {"lock_held",
       "lessons/lock-held.cpp",
       nullptr,
       {{"passesPerWorker = 25;", "passesPerWorker = 3;"}}},
      {"lock_forgotten",
       "lessons/lock-forgotten.cpp",
       nullptr,
       {{"passesPerWorker = 25;", "passesPerWorker = 3;"}}},
      // What race-explore refuses, and what it must follow exactly, each one change away from
      // race-demo's own workers or the fix.
      {"counts_prints",
       "lessons/lock-held.cpp",
       "// The workers count the blocks they print in a variable of the file's own, and both "
       "stop\n// once three are printed: what they do next depends on it, not only on the "
       "string.\n",
       {{"const int passesPerWorker = 25;\nconst std::string::size_type printThreshold = 70;\n",
         "const int passesPerWorker = 4;\nint blocksPrinted = 0;  // by both workers: once there "
         "are 3, they stop\nconst std::string::size_type printThreshold = 40;\n"},
        {"    lockSharedString();\n",
         "    lockSharedString();\n    if (blocksPrinted == 3) {\n      unlockSharedString();\n    "
         "  break;\n    }\n"},
        {"      std::cout << shared.c_str();\n",
         "      std::cout << shared.c_str();\n      ++blocksPrinted;\n"}}},
      {"fifth_thread",
       "src/workers.cpp",
       "// Worker 2 starts three more workers, one more than race-explore follows: refused.\n",
       {{"#include \"workers.h\"\n",
         "#include \"workers.h\"\n\nnamespace {\nstd::uint32_t RACE_THREAD_CALL idle(void*) { "
         "return 0; }\n}  // namespace\n"},
        {"std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {\n",
         "std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {\n  std::string failure;\n  "
         "ThreadHandle more[3];\n  for (ThreadHandle& handle : more) {\n    handle = "
         "startThread(idle, nullptr, failure);  // workers 3, 4 and a fifth\n  }\n  "
         "waitForThreads(more, 3);\n"}}},
      {"keeps_memory",
       "lessons/lock-held.cpp",
       "// A worker keeps memory of its own between steps: refused.\n",
       {{"const int passesPerWorker = 25;\n",
         "const int passesPerWorker = 25;\nstd::string history;  // grows on the heap, past the "
         "string and the file's own variables\n"},
        {"      shared += additionText;\n",
         "      shared += additionText;\n      history += additionText;\n"}}},
      {"never_waits",
       "src/workers.cpp",
       "// Worker 2 starts a third worker and never waits for it: refused when workers 1 and 2 "
       "have\n// ended and the third has not.\n",
       {{"#include \"workers.h\"\n",
         "#include \"workers.h\"\n\nstd::uint32_t RACE_THREAD_CALL thread3(void* sharedString);\n"},
        {"const int passesPerWorker = 25;\nconst std::string::size_type printThreshold = 70;\n",
         "const int passesPerWorker = 1;\nconst std::string::size_type printThreshold = 40;\n"},
        {"              \", added by thread1\");\n}\n\n",
         "              \", added by thread1\");\n}\n\nstd::uint32_t RACE_THREAD_CALL "
         "thread3(void* sharedString) {\n  return work(*static_cast<std::string*>(sharedString), "
         "\"\\nString created by thread3\",\n              \", added by thread3\");\n}\n\n"},
        {"  return work(*static_cast<std::string*>(sharedString), \"\\nString created by "
         "thread2\",\n              \", added by thread2\");\n",
         "  std::string failure;\n  ThreadHandle third = startThread(thread3, sharedString, "
         "failure);\n  std::uint32_t const result = "
         "work(*static_cast<std::string*>(sharedString),\n                                    "
         "\"\\nString created by thread2\", \", added by thread2\");\n  return result;\n"}}},
      {"out_of_memory",
       "lessons/lock-held.cpp",
       "// A worker runs out of memory in its third pass: race-explore itself is out of it.\n",
       {{"#include <iostream>\n", "#include <iostream>\n#include <new>\n"},
        {"      shared += additionText;\n",
         "      shared += additionText;\n      if (pass == 2) {\n        throw std::bad_alloc();  "
         "// as when the string cannot grow\n      }\n"}}},
      {"own_thread",
       "lessons/lock-held.cpp",
       "// A worker starts a thread of its own with std::thread: refused.\n",
       {{"#include <string>\n", "#include <string>\n#include <thread>\n"},
        {"  unlockSharedString();\n",
         "  unlockSharedString();\n  std::thread helper([] {});  // a thread started outside "
         "platform.h\n  helper.join();\n"}}},
      {"shares_its_stack",
       "src/workers.cpp",
       "// Worker 2 starts a thread with the address of a string on its own stack: refused.\n",
       {{"#include \"workers.h\"\n\n", ""},
        {"#include <string>\n", "#include <string>\n\n#include \"workers.h\"\n"},
        {"std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {\n",
         "std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {\n  std::string mine;  // on "
         "worker 2's stack\n  std::string failure;\n  ThreadHandle helper = startThread(thread1, "
         "&mine, failure);\n  waitForThreads(&helper, 1);\n"}}},
      {"throws",
       "lessons/lock-held.cpp",
       "// Worker 2 throws in its third pass: the exploration ends, telling what it threw.\n",
       {{"#include <iostream>\n", "#include <iostream>\n#include <new>\n#include <stdexcept>\n"},
        {"      shared += additionText;\n",
         "      shared += additionText;\n      if (pass == 2 && additionText[17] == '2') {\n       "
         " throw std::runtime_error(\"worker 2 gives up\");\n      }\n"}}},
      {"unheld_unlock",
       "lessons/lock-held.cpp",
       "// A worker lets go of the lock twice after a print: refused at the second.\n",
       {{"      shared = creationText;\n",
         "      shared = creationText;\n      unlockSharedString();\n"},
        {"    }\n    unlockSharedString();\n",
         "    }\n    unlockSharedString();  // the slip: on the printing path, let go a second "
         "time\n"}}},
  };
  return derived;
}

}  // namespace

// A derived variant's text is made afresh from its source at each call, so an edit to the source
// reaches the written file. The table is searched first: a name in it hides a file of that name in
// the variants folder.
std::string variantPath(std::string const& name) {
  for (Derived const& variant : derivedVariants()) {
    if (name == variant.name) {
      // Shared by all derived names; it keeps apart threads of this process, which would otherwise
      // write under the same process-numbered name.
      static std::mutex mutex;
      std::lock_guard<std::mutex> const lock(mutex);
      std::string const path = std::string(RACE_DERIVED_VARIANTS) + "/" + name + ".cpp";
      std::string const text = withComment(
          fileWithChanges(std::string(RACE_SOURCE_DIR) + "/" + variant.from, variant.changes),
          variant.comment);
      // A file not yet there reads as empty text, so it differs and is written.
      std::ifstream in(path);
      std::string const there{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (there != text) {
        // Written again only when it changes, since its build is kept by content; and whole,
        // under another name first, since the tests run in processes of their own at once.
        std::string const writing = path + "." + std::to_string(getpid());
        // The unnamed stream closes at the end of this statement, so the text is flushed before
        // the rename puts it in place.
        std::ofstream(writing, std::ios::binary | std::ios::trunc) << text;
        std::rename(writing.c_str(), path.c_str());
      }
      return path;
    }
  }
  // Not derived: the path is given without checking that the file exists.
  return std::string(RACE_VARIANTS) + "/" + name + ".cpp";
}

// The lock is held through the build, so a variant asked for by two threads is built once, and
// different variants one after another. The reference given stays valid because the map owns the
// program through a pointer and no entry is erased.
WorkerProgram const& variantProgram(std::string const& name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<WorkerProgram>> programs;
  std::lock_guard<std::mutex> const lock(mutex);
  // Inserts a null entry for a new name; if the build throws, it stays null and the next call
  // tries again.
  std::unique_ptr<WorkerProgram>& program = programs[name];
  if (!program) {
    program = std::make_unique<WorkerProgram>(workerFileAt(variantPath(name)));
  }
  return *program;
}

// Matches part of a line, comments included, so the text must be distinctive enough to hit the
// intended line first. A file that cannot be opened also gives 0.
int lineHolding(std::string const& file, std::string const& text) {
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find(text) != std::string::npos) {
      return number;
    }
  }
  return 0;
}

std::string fileWithChanges(std::string const& file, TextChanges const& changes) {
  std::ifstream in(file);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A later change sees what earlier ones wrote: a to b, then b to c, turns "a b" into "b b" and
  // then "c b".
  for (auto const& [from, to] : changes) {
    std::string::size_type const at = text.find(from);
    // Does not stop the function, so further missing texts are reported too; the test below keeps
    // replace from throwing on npos.
    EXPECT_NE(std::string::npos, at) << "no \"" << from << "\" in " << file;
    if (at != std::string::npos) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Gives the changed text and writes no file, so a caller that wants to build it must store it
// first.
std::string raceDemoWith(TextChanges const& changes) {
  return fileWithChanges(std::string(RACE_SOURCE_DIR) + "/src/workers.cpp", changes);
}

}  // namespace explore_test_support
