#include "explore/workers/worker_build.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/run/run_program.h"
#include "common/whole_file.h"
#include "explore/simulation/refusal.h"
#include "explore/workers/build_cache.h"
#include "explore/workers/build_interruption.h"
#include "explore/workers/build_record.h"
#include "explore/workers/dependency_list.h"
#include "explore/workers/sha256.h"

using common::readWholeFile;
using race_simulation::Refusal;
using run_program::ProgramRun;
using run_program::RunOptions;

namespace race_worker_build {

namespace {

const std::chrono::seconds compileTimeLimit(300);
// A build that a file changed under is made again, this many times in all at most.
const int buildAttempts = 3;
// The copy of the worker file a build compiles, in a folder of its own, so that the folder of
// the copy offers no file to the worker file's #include "...".
std::string const sourceCopy = "source/workers.cpp";

std::function<void(BuildPoint)> buildHook;

void reach(BuildPoint point) {
  if (buildHook) {
    buildHook(point);
  }
}

std::string digestOfBuiltFile(std::string const& path) {
  std::string digest;
  if (!digestOfFile(path, digest)) {
    throw Refusal(
        "cannot read " + path +
        ", which race-explore builds worker files with: build or install race-explore again");
  }
  return digest;
}

// The words, and how many there are, so that no two lists of words digest alike.
void addAll(Sha256& digest, std::vector<std::string> const& words) {
  digest.add(std::to_string(words.size()));
  digest.add(std::string(1, '\0'));
  for (std::string const& word : words) {
    digest.add(word);
    digest.add(std::string(1, '\0'));
  }
}

// What the compiler says it is: another compiler installed at the same path builds anew.
// Asked once, by the build of `building`.
std::string const& compilerIdentity(std::string const& building) {
  static std::string const identity = [&] {
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    ProgramRun const run = runBuildStep({buildSettings().compiler, "--version"}, options, building);
    return run.standardOutput + run.howItEnded();
  }();
  return identity;
}

// What went into a library other than the headers it includes: how race-explore lays out
// and builds a library, the compiler, its flags, the objects linked in, the path the debug
// lines name, and the file's text.
std::string libraryKey(WorkerFile const& file) {
  BuildSettings const& settings = buildSettings();
  Sha256 digest;
  addAll(digest, {"race-explore worker library 2", settings.version, settings.compiler,
                  compilerIdentity(file.name), settings.includeDirectory, file.path});
  addAll(digest, settings.compileFlags);
  addAll(digest, settings.libraryCompileFlags);
  addAll(digest, settings.libraryLinkFlags);
  for (std::string const& object : settings.libraryObjects) {
    digest.add(digestOfBuiltFile(object));
  }
  digest.add(file.source);
  return digest.hex();
}

// The worker file's text after a line directive naming `named`: the compiler's messages,
// __FILE__ and the debug lines then name the file itself rather than the copy.
std::string copyText(std::string const& source, std::string const& named) {
  std::string text = "#line 1 \"";
  for (char c : named) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text + "\"\n" + source;
}

std::string folderOf(std::string const& path) {
  std::string::size_type const slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The project's headers, and those beside the worker file for its #include "...", searched
// there before the project's as they would be for the file itself.
std::vector<std::string> includeArguments(CompiledWorkers const& compiled) {
  return {"-iquote", folderOf(compiled.compiledPath), "-I" + buildSettings().includeDirectory};
}

// The files other than `copy` in the dependency list at `path`.
std::vector<std::string> headersIn(std::string const& path, std::string const& copy) {
  std::string list;
  readWholeFile(path, list);
  std::vector<std::string> headers = dependenciesIn(list);
  headers.erase(std::remove(headers.begin(), headers.end(), copy), headers.end());
  return headers;
}

ProgramRun compile(std::vector<std::string> const& arguments, std::string const& building) {
  RunOptions options;
  options.timeout = compileTimeLimit;
  return runBuildStep(arguments, options, building);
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

void makeFolder(std::string const& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    throw Refusal("cannot make the folder " + path);
  }
}

// Whether the build in `folder` is whole and every file it read is as it was. Throws
// Refusal when the folder is not the user's own.
bool current(std::string const& folder) {
  if (!exists(folder)) {
    return false;
  }
  checkOwnFolder(folder);
  std::string record;
  return readWholeFile(folder + "/inputs", record) && inputsCurrent(folder, record, sourceCopy) &&
         intact(folder + "/workers.so");
}

// The library built in `folder`, to be put in place at compiled.folder, whose paths the debug
// lines name. False when a file it read changed while it was built.
bool buildLibrary(WorkerFile const& file, std::string const& folder, CompiledWorkers& compiled) {
  BuildSettings const& settings = buildSettings();
  makeFolder(folder + "/source");
  std::string const copy = folder + "/" + sourceCopy;
  writeWholeFile(copy, copyText(file.source, compiled.compiledPath));
  reach(BuildPoint::copyWritten);
  timespec const started = changeTimeNow(folder);
  std::vector<std::string> mapping;
  if (folder.find('=') == std::string::npos) {
    mapping.push_back("-fdebug-prefix-map=" + folder + "=" + compiled.folder);
  }
  ProgramRun const compiling =
      compile(joined({{settings.compiler},
                      settings.compileFlags,
                      settings.libraryCompileFlags,
                      mapping,
                      includeArguments(compiled),
                      {"-MMD", "-MT", "workers.o", "-MF", folder + "/workers.d", "-c", copy, "-o",
                       folder + "/workers.o"}}),
              file.name);
  if (!compiling.succeeded()) {
    throw Refusal("cannot compile " + file.name + ":\n" + messagesOf(compiling));
  }
  compiled.warnings = compiling.standardError;
  ProgramRun const linking =
      compile(joined({{settings.compiler},
                      settings.libraryLinkFlags,
                      {"-Wl,--require-defined=_Z7thread1Pv", "-Wl,--require-defined=_Z7thread2Pv",
                       "-o", folder + "/workers.so", folder + "/workers.o"},
                      settings.libraryObjects}),
              file.name);
  if (!linking.succeeded()) {
    throw Refusal("cannot link " + file.name +
                  " (it must define thread1 and thread2 as "
                  "workers.h declares them):\n" +
                  messagesOf(linking));
  }
  reach(BuildPoint::compiled);
  std::string const record =
      inputsRecord(folder, sourceCopy, headersIn(folder + "/workers.d", copy), started);
  if (record.empty()) {
    return false;
  }
  writeWholeFile(folder + "/inputs", record);
  recordDigestOf(folder + "/workers.so");
  for (char const* spent : {"/workers.o", "/workers.d", "/started"}) {
    std::remove((folder + spent).c_str());
  }
  return true;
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

// Whether every line of `part` is a line of `whole`.
bool linesWithin(std::string const& part, std::string const& whole) {
  std::istringstream lines(part);
  std::string line;
  while (std::getline(lines, line)) {
    if (whole.find(line + "\n") == std::string::npos) {
      return false;
    }
  }
  return true;
}

bool programCurrent(std::string const& folder, std::string const& program) {
  if (!exists(folder)) {
    return false;
  }
  checkOwnFolder(folder);
  return intact(program);
}

}  // namespace

char const* realProgramName(RealProgram program) {
  static char const* const names[realProgramCount] = {"race-demo", "race-demo-noisy",
                                                      "race-demo-gated"};
  return names[static_cast<int>(program)];
}

void setBuildHook(std::function<void(BuildPoint)> hook) { buildHook = std::move(hook); }

CompiledWorkers compileWorkers(WorkerFile const& given) {
  WorkerFile const file = withAbsolutePath(given);
  std::string const root = cacheRoot();
  CompiledWorkers compiled;
  compiled.file = given;
  compiled.folder = root + "/" + libraryKey(file);
  compiled.library = compiled.folder + "/workers.so";
  compiled.copyPath = compiled.folder + "/" + sourceCopy;
  compiled.compiledPath = file.path.empty() ? compiled.copyPath : file.path;
  for (int attempt = 0; attempt < buildAttempts; ++attempt) {
    if (current(compiled.folder)) {
      return compiled;
    }
    BuildFolder building(root);
    if (buildLibrary(file, building.path(), compiled)) {
      reach(BuildPoint::recorded);
      building.putAt(compiled.folder, [&] { return current(compiled.folder); });
    }
  }
  if (current(compiled.folder)) {
    return compiled;
  }
  throw Refusal(given.name +
                " or a file it includes kept changing while race-explore built it: run "
                "race-explore again when they are saved");
}

// A real program is built in a folder of its own in the entry of its worker file, put in
// place whole as the library is, from the entry's copy of the file.
std::string realProgramOf(CompiledWorkers const& compiled, RealProgram program) {
  BuildSettings const& settings = buildSettings();
  std::vector<std::string> const& objects = settings.programObjects[static_cast<int>(program)];
  Sha256 digest;
  addAll(digest, settings.compileFlags);
  addAll(digest, settings.programLinkFlags);
  for (std::string const& object : objects) {
    digest.add(digestOfBuiltFile(object));
  }
  std::string const name = realProgramName(program);
  std::string const place = compiled.folder + "/" + name + "-" + digest.hex().substr(0, 16);
  std::string const path = place + "/" + name;
  if (programCurrent(place, path)) {
    return path;
  }
  BuildFolder building(cacheRoot());
  std::string const copy = compiled.folder + "/" + sourceCopy;
  std::string const built = building.path() + "/" + name;
  std::string const list = building.path() + "/program.d";
  timespec const started = changeTimeNow(building.path());
  // The worker code of a real program is compiled as race-explore's own was, without what
  // only the simulation needs.
  ProgramRun const making =
      compile(joined({{settings.compiler},
                      settings.compileFlags,
                      includeArguments(compiled),
                      {"-MMD", "-MT", "program", "-MF", list, copy, "-o", built},
                      objects,
                      settings.programLinkFlags}),
              name + " from " + compiled.file.name);
  if (!making.succeeded()) {
    throw Refusal("cannot build " + name + " from " + compiled.file.name + ":\n" +
                  messagesOf(making));
  }
  std::string library;
  std::string const read =
      inputsRecord(compiled.folder, sourceCopy, headersIn(list, copy), started);
  if (!readWholeFile(compiled.folder + "/inputs", library) || read.empty() ||
      !linesWithin(read, library)) {
    throw Refusal(compiled.file.name +
                  " or a file it includes changed since race-explore built it: run "
                  "race-explore again");
  }
  recordDigestOf(built);
  std::remove(list.c_str());
  std::remove((building.path() + "/started").c_str());
  building.putAt(place, [&] { return programCurrent(place, path); });
  if (!programCurrent(place, path)) {
    throw Refusal("cannot put " + name + ", built from " + compiled.file.name + ", in place at " +
                  place);
  }
  return path;
}

}  // namespace race_worker_build
