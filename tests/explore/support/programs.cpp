#include "programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

WorkerProgram const& raceDemoProgram() {
  static WorkerProgram const program(raceDemoWorkers());
  return program;
}

namespace {

// Variants that are another file with a few changes, written out when first asked for.
struct Derived {
  char const* name;
  char const* from;  // in the source tree
  TextChanges changes;
};

std::vector<Derived> const& derivedVariants() {
  static std::vector<Derived> const derived = {
      {"race_demo", "src/workers.cpp", {{"passesPerWorker = 25;", "passesPerWorker = 2;"}}},
      // A worker's place between two appends is a place of its own; one pass each, printing
      // at 40 characters, so that every schedule can be run.
      {"two_appends",
       "src/workers.cpp",
       {{"passesPerWorker = 25;", "passesPerWorker = 1;"},
        {"printThreshold = 70;", "printThreshold = 40;"},
        {"      append(shared, additionText);\n",
         "      append(shared, additionText);\n      append(shared, additionText);\n"}}},
      {"lock_held", "lessons/lock-held.cpp", {{"passesPerWorker = 25;", "passesPerWorker = 3;"}}},
      {"lock_forgotten",
       "lessons/lock-forgotten.cpp",
       {{"passesPerWorker = 25;", "passesPerWorker = 3;"}}},
  };
  return derived;
}

}  // namespace

std::string variantPath(std::string const& name) {
  for (Derived const& variant : derivedVariants()) {
    if (name == variant.name) {
      static std::mutex mutex;
      std::lock_guard<std::mutex> const lock(mutex);
      std::string const path = std::string(RACE_DERIVED_VARIANTS) + "/" + name + ".cpp";
      std::string const text =
          fileWithChanges(std::string(RACE_SOURCE_DIR) + "/" + variant.from, variant.changes);
      std::ifstream in(path);
      std::string const there{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (there != text) {
        // Written again only when it changes, since its build is kept by content; and whole,
        // under another name first, since the tests run in processes of their own at once.
        std::string const writing = path + "." + std::to_string(getpid());
        std::ofstream(writing, std::ios::binary | std::ios::trunc) << text;
        std::rename(writing.c_str(), path.c_str());
      }
      return path;
    }
  }
  return std::string(RACE_VARIANTS) + "/" + name + ".cpp";
}

WorkerProgram const& variantProgram(std::string const& name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<WorkerProgram>> programs;
  std::lock_guard<std::mutex> const lock(mutex);
  std::unique_ptr<WorkerProgram>& program = programs[name];
  if (!program) {
    program = std::make_unique<WorkerProgram>(workerFileAt(variantPath(name)));
  }
  return *program;
}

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
  for (auto const& [from, to] : changes) {
    std::string::size_type const at = text.find(from);
    EXPECT_NE(std::string::npos, at) << "no \"" << from << "\" in " << file;
    if (at != std::string::npos) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::string raceDemoWith(TextChanges const& changes) {
  return fileWithChanges(std::string(RACE_SOURCE_DIR) + "/src/workers.cpp", changes);
}
