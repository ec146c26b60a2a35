/*
 * Builds a worker file into a cached library, and links real programs from it on demand. The
 * library's folder is named by a digest of the source, flags and linked objects; the headers are
 * known only after compiling, so their digests are kept inside the folder and checked at the next
 * request. If they still match, the build is reused; otherwise a new one is made in a separate
 * folder and then put in place. Real programs are added to that same folder later, so
 * compileWorkers has to come first.
 */
#include "worker_build.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "build_cache.h"
#include "refusal.h"
#include "run_program.h"
#include "sha256.h"
#include "whole_file.h"

namespace {

const std::chrono::seconds compileTimeLimit(300);

std::string digestOfFile(std::string const& path) {
  std::string content;
  if (!readWholeFile(path, content)) {
    throw Refusal("cannot read " + path + ", which race-explore's build made: build it again");
  }
  Sha256 digest;
  digest.add(content);
  return digest.hex();
}

void addAll(Sha256& digest, std::vector<std::string> const& words) {
  for (std::string const& word : words) {
    // The zero byte ends each word, so that "ab", "c" and "a", "bc" give different digests.
    digest.add(word);
    digest.add(std::string(1, '\0'));
  }
}

// What went into a library other than the files it includes.
std::string libraryKey(WorkerFile const& file) {
  BuildSettings const& settings = buildSettings();
  Sha256 digest;
  // The path counts as well as the text, since debug lines name it: the same source at two paths
  // gets two builds.
  addAll(digest, {"race-explore worker library", settings.version, settings.compiler,
                  settings.includeDirectory, file.path});
  addAll(digest, settings.compileFlags);
  addAll(digest, settings.libraryCompileFlags);
  addAll(digest, settings.libraryLinkFlags);
  for (std::string const& object : settings.libraryObjects) {
    digest.add(digestOfFile(object));
  }
  digest.add(file.source);
  return digest.hex();
}

// The files a compile read besides the source itself, from the compiler's dependency list.
std::vector<std::string> dependenciesIn(std::string const& list, std::string const& source) {
  // First joins lines that end in a backslash, then takes the words after the first colon:
  // "workers.o: a.cpp \" followed by "b.h" gives a.cpp and b.h, and a.cpp is dropped if it is the
  // source. An empty list gives no files.
  std::string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '\\' && i + 1 < list.size() && list[i + 1] == '\n') {
      ++i;
    } else {
      joined += list[i];
    }
  }
  std::istringstream words(joined.substr(joined.find(':') + 1));
  std::vector<std::string> files;
  std::string word;
  while (words >> word) {
    if (word != source) {
      files.push_back(word);
    }
  }
  return files;
}

std::string inputsOf(std::vector<std::string> const& files) {
  std::string inputs;
  for (std::string const& file : files) {
    // One line for each file, digest then path, which stillCurrent reads back in that order.
    inputs += digestOfFile(file) + " " + file + "\n";
  }
  return inputs;
}

// Whether every file that the build in `folder` read is as it was.
bool stillCurrent(std::string const& folder) {
  std::string inputs;
  // A folder without its library or its list of inputs counts as not built, and so does one whose
  // listed header can no longer be read.
  if (!exists(folder + "/workers.so") || !readWholeFile(folder + "/inputs", inputs)) {
    return false;
  }
  std::istringstream lines(inputs);
  std::string digest;
  std::string file;
  while (lines >> digest >> file) {
    std::string content;
    Sha256 now;
    if (!readWholeFile(file, content)) {
      return false;
    }
    now.add(content);
    if (now.hex() != digest) {
      return false;
    }
  }
  return true;
}

ProgramRun compile(std::vector<std::string> const& arguments) {
  RunOptions options;
  options.timeout = compileTimeLimit;
  return runProgram(arguments, options);
}

std::string messagesOf(ProgramRun const& run) {
  std::string const said = run.standardError + run.standardOutput;
  // A program that ended without printing anything, for instance one stopped at the time limit, is
  // described by how it ended.
  return said.empty() ? run.howItEnded() : said;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto const& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// race-demo's own source is written into the build, and its debug lines name it where the
// build is put in place.
void buildLibrary(WorkerFile const& file, std::string const& folder, CompiledWorkers& compiled) {
  BuildSettings const& settings = buildSettings();
  std::string source = file.path;
  std::vector<std::string> mapping;
  if (file.path.empty()) {
    source = folder + "/workers.cpp";
    writeWholeFile(source, file.source);
    // The compiler sees the source under building-XXXXXX, a name that is gone after the rename.
    // The mapping makes debug lines say compiled.folder + "/workers.cpp" instead, which equals
    // compiledPath, so compiled.folder must be set before this call.
    mapping.push_back("-fdebug-prefix-map=" + folder + "=" + compiled.folder);
  }
  ProgramRun const compiling =
      compile(joined({{settings.compiler},
                      settings.compileFlags,
                      settings.libraryCompileFlags,
                      mapping,
                      {"-I" + settings.includeDirectory, "-MMD", "-MF", folder + "/workers.d", "-c",
                       source, "-o", folder + "/workers.o"}}));
  if (!compiling.succeeded()) {
    throw Refusal("cannot compile " + file.name + ":\n" + messagesOf(compiling));
  }
  compiled.warnings = compiling.standardError;
  ProgramRun const linking =
      compile(joined({{settings.compiler},
                      settings.libraryLinkFlags,
                      {"-Wl,--require-defined=_Z7thread1Pv", "-Wl,--require-defined=_Z7thread2Pv",
                       "-o", folder + "/workers.so", folder + "/workers.o"},
                      settings.libraryObjects}));
  if (!linking.succeeded()) {
    throw Refusal("cannot link " + file.name +
                  " (it must define thread1 and thread2 as "
                  "workers.h declares them):\n" +
                  messagesOf(linking));
  }
  std::string list;
  readWholeFile(folder + "/workers.d", list);
  // The source itself is left out of the inputs: its text is already in the folder's name, and a
  // copy written into the building folder will have moved.
  writeWholeFile(folder + "/inputs", inputsOf(dependenciesIn(list, source)));
}

// The path a learner gave, made absolute, so that the compiler's debug lines name it exactly.
WorkerFile withAbsolutePath(WorkerFile file) {
  if (!file.path.empty() && file.path[0] != '/') {
    // With a null buffer realpath allocates the result, which has to be freed here. If it fails,
    // the path stays as given.
    char* const absolute = realpath(file.path.c_str(), nullptr);
    if (absolute != nullptr) {
      file.path = absolute;
      std::free(absolute);
    }
  }
  return file;
}

}  // namespace

char const* realProgramName(RealProgram program) {
  static char const* const names[realProgramCount] = {"race-demo", "race-demo-noisy",
                                                      "race-demo-gated"};
  return names[static_cast<int>(program)];
}

CompiledWorkers compileWorkers(WorkerFile const& given) {
  WorkerFile const file = withAbsolutePath(given);
  std::string const root = cacheRoot();
  CompiledWorkers compiled;
  // Keeps the name and path as the user gave them for messages; the absolute path goes into the
  // key and compiledPath.
  compiled.file = given;
  compiled.folder = root + "/" + libraryKey(file);
  compiled.library = compiled.folder + "/workers.so";
  compiled.compiledPath = file.path.empty() ? compiled.folder + "/workers.cpp" : file.path;
  if (stillCurrent(compiled.folder)) {
    // Warnings stay empty here, since no compiler ran.
    return compiled;
  }
  // True when the folder is there but a header changed or a part is missing; the key alone cannot
  // tell, as it leaves headers out.
  bool const stale = exists(compiled.folder);
  std::string const building = newBuildFolder(root);
  try {
    buildLibrary(file, building, compiled);
  } catch (...) {
    removeFolder(building);
    throw;
  }
  // Only a build that was stale, and still is, is replaced: one that another race-explore
  // put in place meanwhile may be being loaded by it.
  putInPlace(building, compiled.folder, stale && !stillCurrent(compiled.folder));
  return compiled;
}

std::string realProgramOf(CompiledWorkers const& compiled, RealProgram program) {
  BuildSettings const& settings = buildSettings();
  std::vector<std::string> const& objects = settings.programObjects[static_cast<int>(program)];
  Sha256 digest;
  addAll(digest, settings.programLinkFlags);
  for (std::string const& object : objects) {
    digest.add(digestOfFile(object));
  }
  std::string const name = realProgramName(program);
  // The digest in the name makes a program linked from other objects or flags a different file, so
  // a change in them leads to a new link instead of an old program. Compiler and compile flags are
  // already covered by the folder's key.
  std::string const path = compiled.folder + "/" + name + "-" + digest.hex().substr(0, 16);
  if (exists(path)) {
    return path;
  }
  // The worker code of a real program is compiled as race-explore's own was, without what
  // only the simulation needs.
  std::string const object = compiled.folder + "/program-workers.o";
  // One object serves all three programs. It lies in the build's folder, so replacing a stale
  // build drops it too.
  if (!exists(object)) {
    // The process number keeps two processes from writing the same file, and staying in the same
    // folder lets a rename finish the job.
    std::string const building = object + ".building." + std::to_string(getpid());
    ProgramRun const compiling = compile(
        joined({{settings.compiler},
                settings.compileFlags,
                {"-I" + settings.includeDirectory, "-c", compiled.compiledPath, "-o", building}}));
    if (!compiling.succeeded()) {
      throw Refusal("cannot compile " + compiled.file.name + ":\n" + messagesOf(compiling));
    }
    putFileInPlace(building, object);
  }
  std::string const building = path + ".building." + std::to_string(getpid());
  ProgramRun const linking = compile(
      joined({{settings.compiler, "-o", building, object}, objects, settings.programLinkFlags}));
  if (!linking.succeeded()) {
    throw Refusal("cannot link " + name + " from " + compiled.file.name + ":\n" +
                  messagesOf(linking));
  }
  putFileInPlace(building, path);
  return path;
}
