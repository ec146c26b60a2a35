// race-explore: runs race-demo's own workers, or a learner's worker file, under a controlled
// scheduler, explores every interleaving, replays any one step by step, and checks real runs
// against the catalogue. Its exit statuses are those --help lists (command_line.cpp).
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "common/printable.h"
#include "common/run/cancellation.h"
#include "explore/cli/command_line.h"
#include "explore/cli/html_output.h"
#include "explore/cli/progress_line.h"
#include "explore/gated/gated_replay.h"
#include "explore/lessons/course.h"
#include "explore/observe/observe.h"
#include "explore/report/json_report.h"
#include "explore/report/text_report.h"
#include "explore/search/explorer.h"
#include "explore/search/process_memory.h"
#include "explore/simulation/refusal.h"
#include "explore/web/page.h"
#include "explore/web/web_server.h"
#include "explore/workers/build_interruption.h"
#include "explore/workers/build_settings.h"
#include "explore/workers/worker_program.h"

using common::printable;
using common::seedFromClock;
using common::shortened;
using race_explore::helpText;
using race_explore::htmlInputs;
using race_explore::Mode;
using race_explore::overwrittenInput;
using race_explore::parseCommandLine;
using race_explore::ProgressLine;
using race_explore::Settings;
using race_gated::replayOnRealThreads;
using race_lessons::courseFiles;
using race_lessons::Lesson;
using race_lessons::LessonPlan;
using race_lessons::makeLesson;
using race_lessons::ownWorkersLesson;
using race_lessons::planCourse;
using race_observe::Observation;
using race_observe::observe;
using race_observe::ObserveOptions;
using race_observe::outsideCatalogue;
using race_observe::programBesideThisOne;
using race_replay::Replay;
using race_replay::replayWritten;
using race_replay::ScheduleError;
using race_report::catalogueJson;
using race_report::Json;
using race_report::jsonText;
using race_report::observationJson;
using race_report::printCatalogue;
using race_report::printObservation;
using race_report::printReplay;
using race_report::replayJson;
using race_search::Exploration;
using race_search::explore;
using race_search::ExploreOptions;
using race_search::ExploreProgress;
using race_search::residentBytes;
using race_simulation::Refusal;
using race_web::ServeOptions;
using race_web::standalonePage;
using race_web::WebServer;
using race_worker_build::BuildInterrupted;
using race_worker_build::buildSettings;
using race_worker_build::interruptBuilds;
using race_worker_build::raceDemoWorkers;
using race_worker_build::RealProgram;
using race_worker_build::realProgramName;
using race_worker_build::WorkerFile;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;
using run_program::Cancellation;

namespace {

// How every search of this run goes: set once from the command line.
struct SearchSettings {
  unsigned threads = 0;
  bool progress = false;
  std::size_t memoryBudget = 0;
  std::atomic<bool> const* stop = nullptr;
} searchSettings;

// Half of the machine's memory, where --memory gives no budget.
std::size_t memoryBudgetOf(Settings const& settings) {
  if (settings.memoryMegabytes != 0) {
    return static_cast<std::size_t>(settings.memoryMegabytes) << 20;
  }
  long const pages = sysconf(_SC_PHYS_PAGES);
  long const pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0
             ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2
             : 0;
}

// On a terminal, or elsewhere with --progress only: none otherwise.
std::shared_ptr<ProgressLine> progressLine() {
  bool const terminal = isatty(STDERR_FILENO) != 0;
  if (!terminal && !searchSettings.progress) {
    return nullptr;
  }
  return std::make_shared<ProgressLine>(std::cerr, terminal, ProgressLine::Clock::now());
}

// SIGINT and SIGTERM while worker files are built end every build at once (BuildInterrupted,
// which main reports with the signal's status), and stop a search that goes with them, such as
// a lesson's, between two of its levels.
std::atomic<int> buildStoppingSignal{0};
std::atomic<bool> buildSearchStopped{false};

extern "C" void interruptTheBuilds(int signal) {
  buildStoppingSignal.store(signal);
  buildSearchStopped.store(true);
  interruptBuilds();
}

// Installed for its lifetime; what was there before is put back.
class BuildSignals {
 public:
  BuildSignals() : stopBefore_(searchSettings.stop) {
    struct sigaction interrupting {};
    interrupting.sa_handler = &interruptTheBuilds;
    sigemptyset(&interrupting.sa_mask);
    sigaction(SIGINT, &interrupting, &interruptBefore_);
    sigaction(SIGTERM, &interrupting, &terminateBefore_);
    searchSettings.stop = &buildSearchStopped;
  }
  ~BuildSignals() {
    searchSettings.stop = stopBefore_;
    sigaction(SIGINT, &interruptBefore_, nullptr);
    sigaction(SIGTERM, &terminateBefore_, nullptr);
  }
  BuildSignals(BuildSignals const&) = delete;
  BuildSignals& operator=(BuildSignals const&) = delete;

 private:
  std::atomic<bool> const* stopBefore_;
  struct sigaction interruptBefore_ {};
  struct sigaction terminateBefore_ {};
};

// What `build()` makes, with SIGINT and SIGTERM ending it. A signal that comes as it is done
// ends the run all the same, before anything comes of what it made.
template <class Build>
auto interruptibly(std::string const& making, Build const& build) -> decltype(build()) {
  auto made = [&] {
    BuildSignals const during;
    return build();
  }();
  if (buildStoppingSignal.load() != 0) {
    throw BuildInterrupted("interrupted while " + making);
  }
  return made;
}

// The worker file the settings name, built; what the compiler warned of its first build goes
// to standard error.
std::unique_ptr<WorkerProgram> programOf(Settings const& settings) {
  WorkerFile const file =
      settings.workers.empty() ? raceDemoWorkers() : workerFileAt(settings.workers);
  auto program =
      interruptibly("building " + file.name, [&] { return std::make_unique<WorkerProgram>(file); });
  if (!program->compiled().warnings.empty()) {
    std::cerr << program->compiled().warnings;
  }
  return program;
}

// A real program from the worker file explored: the one beside race-explore for race-demo's
// own workers, otherwise one built from the file.
std::string realProgramFor(Settings const& settings, WorkerProgram const& program,
                           RealProgram which) {
  std::string const name = realProgramName(which);
  return settings.workers.empty()
             ? programBesideThisOne(name)
             : interruptibly("building " + name + " from " + program.file().name,
                             [&] { return program.realProgram(which); });
}

Exploration exploreWithProgress(WorkerProgram const& program, int maxPreemptions) {
  ExploreOptions options;
  options.maxPreemptions = maxPreemptions;
  options.threads = searchSettings.threads;
  options.memoryBudget = searchSettings.memoryBudget;
  options.stop = searchSettings.stop;
  std::shared_ptr<ProgressLine> const line = progressLine();
  if (line) {
    options.onProgress = [line](ExploreProgress const& progress) {
      line->update(progress, residentBytes(), ProgressLine::Clock::now());
    };
  }
  Exploration exploration = explore(program, options);
  if (line) {
    line->end();
  }
  return exploration;
}

// Why the program at `path` cannot be run as `name`; empty when it can. `given`: the user
// named it with --program; otherwise it is the one beside race-explore.
std::string unrunnable(std::string const& path, std::string const& name, bool given) {
  struct stat status {};
  if (given && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return "--program " + shortened(path, 30) + " is a directory, not " + name;
  }
  if (access(path.c_str(), X_OK) == 0) {
    return "";
  }
  if (given) {  // within 80 columns, with "race-explore: " before
    std::string const reason = std::strerror(errno);
    long const room = 66 - 24 - static_cast<long>(reason.size());
    return "--program: cannot run " +
           shortened(path, static_cast<std::size_t>(std::max(room, 12L))) + ": " + reason;
  }
  return name + (name == "race-demo-gated" ? " is missing: build it with --target " + name
                                           : " is missing: build it or name it with --program");
}

// On real threads the run is race-demo-gated's.
bool replayAsAsked(Settings const& settings, WorkerProgram const& program, Replay& result,
                   std::string& error, int& status) {
  status = 2;
  if (!settings.realThreads) {
    return replayWritten(program, settings.schedule, result, error);
  }
  std::string const gated = realProgramFor(settings, program, RealProgram::gated);
  error = unrunnable(gated, "race-demo-gated", false);
  bool usageError = false;
  if (!error.empty()) {
    return false;
  }
  if (!replayOnRealThreads(program, gated, settings.schedule, result, error, usageError)) {
    status = usageError ? 2 : 1;
    return false;
  }
  return true;
}

int runReplay(Settings const& settings, WorkerProgram const& program) {
  Replay result;
  std::string error;
  int status = 0;
  if (!replayAsAsked(settings, program, result, error, status)) {
    std::cerr << "race-explore: " << printable(error) << "\n";
    return status;
  }
  if (settings.json) {
    std::cout << replayJson(result, 2) << "\n";
  } else {
    printReplay(std::cout, result);
  }
  return result.onRealThreads && !result.matchesSimulation ? 1 : 0;
}

// SIGINT and SIGTERM during the catalogue's search stop it between two of its levels, and
// what it proved is printed.
std::atomic<bool> searchStopped{false};
std::atomic<int> stoppingSignal{0};

// SIGINT or SIGTERM during --observe ends the run in progress, with everything it started,
// and what was observed until then is reported; during its catalogue's search, the search.
Cancellation const* observeCancellation = nullptr;
volatile std::sig_atomic_t observeStopSignal = 0;

extern "C" void stopObserving(int signal) {
  observeStopSignal = signal;
  stoppingSignal.store(signal);
  searchStopped.store(true);
  observeCancellation->cancel();
}

void stopObservingOnSignals(Cancellation const& cancellation) {
  observeCancellation = &cancellation;
  struct sigaction stop {};
  stop.sa_handler = stopObserving;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

void printObservationAsAsked(Settings const& settings, Observation const& observation,
                             Exploration const& catalogue) {
  if (settings.json) {
    Json report = observationJson(observation, catalogue);
    if (observation.interrupted) {
      report["interrupted"] = true;
      report["runs_asked"] = observation.runsAsked;
    }
    std::cout << jsonText(report, 2) << "\n";
  } else {
    printObservation(std::cout, observation, catalogue);
  }
}

int runObserve(Settings const& settings, WorkerProgram const& program) {
  ObserveOptions options;
  RealProgram const which = settings.noise ? RealProgram::noisy : RealProgram::demo;
  char const* const demo = realProgramName(which);
  options.program =
      settings.program.empty() ? realProgramFor(settings, program, which) : settings.program;
  options.runs = settings.observeRuns;
  options.timeout = std::chrono::seconds(settings.timeoutSeconds);
  options.noise = settings.noise;
  options.firstSeed = settings.seedGiven ? settings.seed : seedFromClock();
  std::string const unusable = unrunnable(options.program, demo, !settings.program.empty());
  if (!unusable.empty()) {
    std::cerr << "race-explore: " << unusable << "\n";
    return 2;
  }
  Cancellation const cancellation;
  options.cancellation = &cancellation;
  stopObservingOnSignals(cancellation);
  searchSettings.stop = &searchStopped;
  Exploration const catalogue = exploreWithProgress(program, -1);
  if (catalogue.stopped != Exploration::Stop::none) {
    std::cerr << "race-explore: "
              << (catalogue.stopped == Exploration::Stop::memory
                      ? "the catalogue's search stopped at its memory budget"
                      : "interrupted")
              << " before any run\n";
    return catalogue.stopped == Exploration::Stop::memory ? 3 : 128 + stoppingSignal.load();
  }
  options.catalogue = &catalogue;
  Observation const observation = observe(options);
  for (std::string const& problem : observation.problems) {
    std::cerr << "race-explore: " << problem << "\n";
  }
  printObservationAsAsked(settings, observation, catalogue);
  if (observation.interrupted) {
    std::cerr << "race-explore: interrupted after " << observation.runs << " of "
              << observation.runsAsked << " runs\n";
    return 128 + observeStopSignal;
  }
  return outsideCatalogue(observation, catalogue) == 0 && observation.problems.empty() ? 0 : 1;
}

extern "C" void stopTheSearch(int signal) {
  stoppingSignal.store(signal);
  searchStopped.store(true);
}

int runCatalogue(Settings const& settings, WorkerProgram const& program) {
  searchSettings.stop = &searchStopped;
  struct sigaction stopping {};
  stopping.sa_handler = &stopTheSearch;
  sigemptyset(&stopping.sa_mask);
  struct sigaction interruptBefore {};
  struct sigaction terminateBefore {};
  sigaction(SIGINT, &stopping, &interruptBefore);
  sigaction(SIGTERM, &stopping, &terminateBefore);
  Exploration const exploration = exploreWithProgress(program, settings.maxPreemptions);
  sigaction(SIGINT, &interruptBefore, nullptr);
  sigaction(SIGTERM, &terminateBefore, nullptr);
  if (settings.json) {
    std::cout << jsonText(catalogueJson(exploration, program.file()), 2) << "\n";
  } else {
    printCatalogue(std::cout, exploration, program.file().name);
  }
  if (exploration.stopped == Exploration::Stop::interrupted) {
    std::cerr << "race-explore: interrupted\n";
    return 128 + stoppingSignal.load();
  }
  return exploration.stopped == Exploration::Stop::memory ? 3 : 0;
}

// The page's lessons, named: race-demo's own workers, the course's, and the learner's file
// when the settings name one (`program`), with the program of race-demo's own workers.
struct PageLessons {
  std::unique_ptr<WorkerProgram> ownWorkers;  // when `program` is the learner's
  std::vector<LessonPlan> plans;
};

PageLessons lessonPlansOf(Settings const& settings, WorkerProgram const& program) {
  PageLessons made;
  bool const learners = !settings.workers.empty();
  if (learners) {
    WorkerFile const own = raceDemoWorkers();
    made.ownWorkers =
        interruptibly("building " + own.name, [&] { return std::make_unique<WorkerProgram>(own); });
  }
  std::string problem;
  std::vector<WorkerFile> const files = courseFiles(buildSettings().lessonsDirectory, problem);
  if (!problem.empty()) {
    std::cerr << "race-explore: " << problem << ": the page offers no lesson of the course\n";
  }
  made.plans =
      planCourse(learners ? *made.ownWorkers : program, files, learners ? &program : nullptr);
  return made;
}

// Every lesson built and explored, for a page that holds them all.
struct MadeLessons {
  std::vector<std::shared_ptr<WorkerProgram const>> programs;
  std::vector<Lesson> lessons;
};

MadeLessons madeLessons(std::vector<LessonPlan> const& plans) {
  MadeLessons made;
  for (LessonPlan const& plan : plans) {
    std::shared_ptr<WorkerProgram const> built;
    made.lessons.push_back(interruptibly("making the lesson " + plan.file.name, [&] {
      return makeLesson(
          plan, built, [](WorkerProgram const& lesson) { return exploreWithProgress(lesson, -1); });
    }));
    made.programs.push_back(std::move(built));
  }
  return made;
}

// race-demo's own real programs lie beside race-explore; every other lesson's are built from
// its file.
std::string realProgramOfLesson(Lesson const& lesson, RealProgram which) {
  return lesson.id == ownWorkersLesson ? programBesideThisOne(realProgramName(which))
                                       : lesson.program->realProgram(which);
}

// Serves until SIGINT or SIGTERM, which a thread of its own waits for: they are blocked in
// every other thread, the server's among them.
int runServe(Settings const& settings, WorkerProgram const& program) {
  ServeOptions options;
  options.port = settings.port;
  options.realProgram = realProgramOfLesson;
  options.restart = {programBesideThisOne("race-explore")};
  if (!settings.workers.empty()) {
    options.restart.insert(options.restart.end(),
                           {"--workers", std::filesystem::absolute(settings.workers).string()});
  }
  options.exploring.threads = searchSettings.threads;
  options.exploring.memoryBudget = searchSettings.memoryBudget;
  // race-demo's own workers, explored in a moment, come with the page; the server makes the
  // other lessons once it serves, so that the page can be used while their searches go on.
  PageLessons const lessons = lessonPlansOf(settings, program);
  MadeLessons const first = madeLessons({lessons.plans.front()});
  WebServer server(first.lessons, {lessons.plans.begin() + 1, lessons.plans.end()}, options);
  std::string error;
  if (!server.bind(error)) {
    std::cerr << "race-explore: " << error << "\n";
    return 1;
  }
  // Blocked before the address is printed: whoever reads it may signal at once.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  std::cout << "race-explore: serving on http://127.0.0.1:" << server.port() << "/" << std::endl;
  if (!std::cout) {
    return 1;  // reported as lost output
  }
  std::signal(SIGPIPE, SIG_IGN);  // a browser that goes away must not end the server
  std::thread watcher([&] {
    int signal = 0;
    sigwait(&stopping, &signal);
    interruptBuilds();  // a lesson's build in progress ends now, not when the compiler is done
    server.stop();      // kept until serve() comes to it, should it not have begun
  });
  server.serve();
  pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher, if no signal came
  watcher.join();
  return 0;
}

int runHtml(Settings const& settings, WorkerProgram const& program) {
  PageLessons const lessons = lessonPlansOf(settings, program);
  MadeLessons const made = madeLessons(lessons.plans);
  std::string const page = standalonePage(made.lessons);
  std::ofstream file(settings.htmlFile, std::ios::binary | std::ios::trunc);
  file << page;
  file.close();
  if (!file) {
    std::cerr << "race-explore: cannot write " << settings.htmlFile << "\n";
    return 1;
  }
  std::cout << "race-explore: wrote " << settings.htmlFile << ", " << page.size()
            << " bytes: " << made.lessons.size() << " lessons\n";
  return 0;
}

int run(Settings const& settings) {
  if (settings.mode == Mode::help) {
    std::cout << helpText();
    return 0;
  }
  if (settings.mode == Mode::version) {
    std::cout << "race-explore " RACE_VERSION "\n";
    return 0;
  }
  std::string const overwritten =
      settings.mode == Mode::html
          ? overwrittenInput(settings.htmlFile,
                             htmlInputs(settings, buildSettings().lessonsDirectory))
          : "";
  if (!overwritten.empty()) {
    std::cerr << "race-explore: " << overwritten << "\n";
    return 2;
  }
  searchSettings =
      SearchSettings{settings.threads, settings.progress, memoryBudgetOf(settings), nullptr};
  std::unique_ptr<WorkerProgram> const program = programOf(settings);
  switch (settings.mode) {
    case Mode::replay:
      return runReplay(settings, *program);
    case Mode::observe:
      return runObserve(settings, *program);
    case Mode::serve:
      return runServe(settings, *program);
    case Mode::html:
      return runHtml(settings, *program);
    default:
      return runCatalogue(settings, *program);
  }
}

// A standard descriptor that is closed would be handed to the next file opened, and what is
// meant for the terminal would land there; each gets /dev/null in its place instead. Returns
// whether standard output was open.
bool occupyClosedStandardDescriptors() {
  bool const outputOpen = fcntl(STDOUT_FILENO, F_GETFD) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      return false;
    }
  }
  return outputOpen;
}

bool standardOutputWritten(bool wasOpen) {
  std::cout.flush();
  return wasOpen && std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

// When memory runs out, saying so must not take more: the stack that the message's way needs
// is made now, and an exception thrown once binds what the unwinder looks up on its first use.
void prepareForRunningOut() {
  volatile char stack[256 * 1024];
  for (std::size_t i = 0; i < sizeof stack; i += 4096) {
    stack[i] = 0;
  }
  try {
    throw std::bad_alloc();
  } catch (std::bad_alloc const&) {
  }
}

// The search's threads grow their heaps a few pages at a time, and each step takes the
// process's lock on its memory map for writing, which the page faults of every other thread
// then wait for: some 6,000 steps in race-demo's catalogue, which took 7% longer. Grown by 4 MB
// at a time, they are about a hundred.
void growHeapsInLargeSteps() { mallopt(M_TOP_PAD, 4 << 20); }

int main(int argc, char** argv) {
  prepareForRunningOut();
  growHeapsInLargeSteps();
  bool const outputOpen = occupyClosedStandardDescriptors();
  Settings settings;
  std::string error;
  if (!parseCommandLine(argc, argv, settings, error)) {
    std::cerr << "race-explore: " << error << "\n";
    return 2;
  }
  int status;
  try {
    status = run(settings);
  } catch (std::bad_alloc const&) {
    std::cerr << "race-explore: out of memory\n";
    return 1;
  } catch (BuildInterrupted const& interrupted) {
    std::cerr << "race-explore: " << interrupted.what() << ", before any result\n";
    int const signal = buildStoppingSignal.load();
    return signal != 0 ? 128 + signal : 1;
  } catch (Refusal const& refusal) {
    std::cerr << "race-explore: " << refusal.what() << "\n";
    return 2;
  } catch (ScheduleError const& failure) {
    std::cerr << "race-explore: " << failure.what() << "\n";
    return 2;
  } catch (std::exception const& failure) {
    std::cerr << "race-explore: " << failure.what() << "\n";
    return 1;
  }
  if (status != 2 && !standardOutputWritten(outputOpen)) {
    std::cerr << "race-explore: cannot write to standard output\n";
    return 1;
  }
  return status;
}
