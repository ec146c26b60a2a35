// SIGINT and SIGTERM while race-explore builds a worker file, in each mode that builds: it ends
// with 128 + the signal and says what it was building, the compiler's processes are gone, and
// the cache keeps no build folder and nothing half made. The compiler's driver runs a stand-in
// for cc1plus or collect2, put first by GCC's own COMPILER_PATH, which announces that it has
// started and then waits until it is killed: the signal comes in the middle of that step.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/run/run_program.h"
#include "common/whole_file.h"
#include "explore/workers/build_cache.h"
#include "explore/workers/build_settings.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using common::readWholeFile;
using explore_test_support::raceDemoWith;
using explore_test_support::TempFolder;
using explore_test_support::TextChanges;
using race_simulation::ended;
using race_worker_build::buildSettings;
using race_worker_build::exists;
using run_program::ProgramRun;
using run_program::runProgram;
using test_support::CaseName;

extern char** environ;

namespace {

// Only against a race-explore that never ends, or a stand-in that never starts.
std::chrono::seconds const safetyNet(120);

std::string contentOf(std::string const& path) {
  std::string content;
  readWholeFile(path, content);
  return content;
}

// Where the compiler's driver finds `tool` itself, as it tells.
std::string realTool(std::string const& tool) {
  ProgramRun const run = runProgram({buildSettings().compiler, "-print-prog-name=" + tool});
  std::string path = run.standardOutput;
  while (!path.empty() && path.back() == '\n') {
    path.pop_back();
  }
  return path;
}

std::string quoted(std::string const& text) {
  std::string result = "'";
  for (char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

// When the stand-in holds the step rather than hand it to the real tool: its arguments, each
// between spaces, hold `word` (any step, for an empty one), or do not.
struct Hold {
  std::string word;
  bool whenFound = true;
};

// Writes the stand-in for `tool` to `tools`. A step it holds starts a child of its own, one
// more process of the compiler's group for race-explore to end, writes "PID DRIVER CHILD" to
// `started` in one rename, and waits; any other step is the real tool's.
void writeStandIn(std::string const& tools, std::string const& tool, Hold const& hold,
                  std::string const& started) {
  std::string const script =
      "#!/bin/sh\n"
      "case \" $* \" in *" +
      quoted(hold.word) + "*) found=1 ;; *) found=0 ;; esac\n" +
      "if [ $found = " + (hold.whenFound ? "1" : "0") +
      " ]; then\n"
      "  sleep 3600 &\n"
      "  echo \"$$ $PPID $!\" >" +
      quoted(started + ".part") + " && mv " + quoted(started + ".part") + " " + quoted(started) +
      "\n  wait\n  exit 1\nfi\n"
      "exec " +
      quoted(realTool(tool)) + " \"$@\"\n";
  std::string const path = tools + "/" + tool;
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << script; }
  chmod(path.c_str(), 0700);
}

// race-explore in a process of its own, its standard output and error in files.
class Explore {
 public:
  Explore(std::vector<std::string> arguments, std::vector<std::string> const& environment,
          std::string const& output, std::string const& error) {
    arguments.insert(arguments.begin(), RACE_EXPLORE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables(environment);
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::string const text = *variable;
      bool overridden = false;
      for (std::string const& given : environment) {
        overridden =
            overridden || text.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
      }
      if (!overridden) {
        variables.push_back(text);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    int const out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const err = open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, 1);
      dup2(err, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    close(err);
  }
  ~Explore() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Explore(Explore const&) = delete;
  Explore& operator=(Explore const&) = delete;

  pid_t pid() const { return pid_; }
  bool running() { return pid_ > 0 && !ended(); }
  // Waits for the end until the deadline; true when it came, with the wait status.
  bool waitForEnd(std::chrono::steady_clock::time_point deadline) {
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !running();
  }
  int status() const { return status_; }

 private:
  bool ended() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = true;
    }
    return ended_;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// The names in the cache's folder; each build there must be whole: its record of inputs and
// its library, beside the lock file by which it was put in place.
std::vector<std::string> unfinishedIn(std::string const& root) {
  std::vector<std::string> unfinished;
  if (DIR* const listing = opendir(root.c_str())) {
    while (dirent* const entry = readdir(listing)) {
      std::string const name = entry->d_name;
      std::string const path = root + "/" + name;
      bool const lock = name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
      if (name != "." && name != ".." && !lock &&
          (name.compare(0, 9, "building-") == 0 || !exists(path + "/inputs") ||
           !exists(path + "/workers.so"))) {
        unfinished.push_back(name);
      }
    }
    closedir(listing);
  }
  return unfinished;
}

// In `arguments`, "WORKERS" stands for the learner's file and "PAGE" for the page to write.
struct InterruptedBuild {
  char const* name;
  std::vector<std::string> arguments;
  char const* tool;  // the step held: "cc1plus" compiles, "collect2" links
  // Which of that tool's steps: of the learner's folder ("LEARNER") or of the course's
  // lessons ("LESSONS"), with spaces around.
  Hold hold;
  char const* building;  // what the message names; "WORKERS" as above
  int signal;
  // A server that serves already builds its lessons in the background: the signal is how it
  // is stopped, and it ends as ever, status 0, with the build ended all the same.
  bool serving = false;
};

std::string replaced(std::string text, std::string const& from, std::string const& to) {
  std::string::size_type const at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class BuildInterruption : public testing::TestWithParam<InterruptedBuild> {};

TEST_P(BuildInterruption, EndsAtOnceWithTheSignalsStatusAndLeavesNothingRunningOrHalfMade) {
  InterruptedBuild const& tested = GetParam();
  ASSERT_EQ('/', realTool(tested.tool)[0])
      << buildSettings().compiler << " does not name its " << tested.tool
      << ": these tests stand in for GCC's own tools";
  TempFolder const folder;
  std::string const tools = folder.path() + "/tools";
  std::string const learner = folder.path() + "/learner";
  mkdir(tools.c_str(), 0700);
  mkdir(learner.c_str(), 0700);
  std::string const workers = learner + "/workers.cpp";
  std::string const page = folder.path() + "/page.html";
  std::string const started = folder.path() + "/started";
  {
    std::ofstream(workers, std::ios::binary)
        << raceDemoWith(TextChanges{{"passesPerWorker = 25", "passesPerWorker = 2"}});
  }
  Hold hold = tested.hold;
  hold.word = replaced(replaced(hold.word, "LEARNER", learner), "LESSONS",
                       std::string(RACE_SOURCE_DIR) + "/lessons");
  writeStandIn(tools, tested.tool, hold, started);
  std::vector<std::string> arguments;
  for (std::string const& argument : tested.arguments) {
    arguments.push_back(replaced(replaced(argument, "WORKERS", workers), "PAGE", page));
  }

  Explore explore(arguments,
                  {"XDG_CACHE_HOME=" + folder.path() + "/cache", "COMPILER_PATH=" + tools},
                  folder.path() + "/output", folder.path() + "/error");
  auto const startDeadline = std::chrono::steady_clock::now() + safetyNet;
  while (!exists(started) && explore.running() &&
         std::chrono::steady_clock::now() < startDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(exists(started)) << "the stand-in for " << tested.tool
                               << " never held a step: " << contentOf(folder.path() + "/error");
  ASSERT_TRUE(explore.running());
  kill(explore.pid(), tested.signal);
  ASSERT_TRUE(explore.waitForEnd(std::chrono::steady_clock::now() + safetyNet))
      << "race-explore waits for the step it started";

  ASSERT_TRUE(WIFEXITED(explore.status())) << "ended by signal " << WTERMSIG(explore.status());
  if (tested.serving) {
    EXPECT_EQ(0, WEXITSTATUS(explore.status()));
    EXPECT_EQ("", contentOf(folder.path() + "/error"));
    EXPECT_EQ(0u, contentOf(folder.path() + "/output").find("race-explore: serving on "));
  } else {
    EXPECT_EQ(128 + tested.signal, WEXITSTATUS(explore.status()));
    EXPECT_EQ("race-explore: interrupted while building " +
                  replaced(tested.building, "WORKERS", workers) + ", before any result\n",
              contentOf(folder.path() + "/error"));
    EXPECT_EQ("", contentOf(folder.path() + "/output"));
  }
  EXPECT_FALSE(exists(page)) << "the page was written";

  std::istringstream pids(contentOf(started));
  pid_t standIn = 0, driver = 0, child = 0;
  ASSERT_TRUE(pids >> standIn >> driver >> child) << contentOf(started);
  for (pid_t const pid : {standIn, driver, child}) {
    errno = 0;
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " runs on";
  }
  errno = 0;
  EXPECT_TRUE(kill(-driver, 0) != 0 && errno == ESRCH) << "the compiler's group runs on";
  std::vector<std::string> const unfinished = unfinishedIn(folder.path() + "/cache/race-explore");
  for (std::string const& name : unfinished) {
    ADD_FAILURE() << "left in the cache: " << name;
  }
}

Hold const anyStep{"", true};
Hold const libraryLink{" -shared ", true};
Hold const programLink{" -shared ", false};
Hold const lessonsCompile{" LESSONS ", true};
// Any file but the learner's: with --workers, the first of them built is race-demo's own.
Hold const ownWorkersCompile{" LEARNER ", false};

INSTANTIATE_TEST_SUITE_P(
    Modes, BuildInterruption,
    testing::Values(
        InterruptedBuild{
            "CatalogueCompile", {"--workers", "WORKERS"}, "cc1plus", anyStep, "WORKERS", SIGINT},
        InterruptedBuild{
            "CatalogueLink", {"--workers", "WORKERS"}, "collect2", libraryLink, "WORKERS", SIGTERM},
        InterruptedBuild{
            "CatalogueOfOwnWorkers", {}, "cc1plus", anyStep, "src/workers.cpp", SIGTERM},
        InterruptedBuild{"ReplayCompile",
                         {"--replay", "", "--workers", "WORKERS"},
                         "cc1plus",
                         anyStep,
                         "WORKERS",
                         SIGTERM},
        InterruptedBuild{"RealReplayProgram",
                         {"--replay", "", "--real", "--workers", "WORKERS"},
                         "collect2",
                         programLink,
                         "race-demo-gated from WORKERS",
                         SIGINT},
        InterruptedBuild{"ObserveCompile",
                         {"--observe", "3", "--workers", "WORKERS"},
                         "cc1plus",
                         anyStep,
                         "WORKERS",
                         SIGINT},
        InterruptedBuild{"ObserveProgram",
                         {"--observe", "3", "--workers", "WORKERS"},
                         "collect2",
                         programLink,
                         "race-demo from WORKERS",
                         SIGTERM},
        InterruptedBuild{"HtmlLesson",
                         {"--html", "PAGE"},
                         "cc1plus",
                         lessonsCompile,
                         "lessons/lock-none.cpp",
                         SIGINT},
        InterruptedBuild{"HtmlOwnWorkers",
                         {"--html", "PAGE", "--workers", "WORKERS"},
                         "cc1plus",
                         ownWorkersCompile,
                         "src/workers.cpp",
                         SIGTERM},
        InterruptedBuild{"ServeOwnWorkers",
                         {"--serve", "--port", "0", "--workers", "WORKERS"},
                         "cc1plus",
                         ownWorkersCompile,
                         "src/workers.cpp",
                         SIGINT},
        InterruptedBuild{"ServeLessonWhileServing",
                         {"--serve", "--port", "0"},
                         "cc1plus",
                         lessonsCompile,
                         "lessons/lock-none.cpp",
                         SIGTERM,
                         true}),
    CaseName());

}  // namespace
