// race-explore --serve as a person starts and stops it: its first line gives the address, a
// port in use is refused with a message, and SIGINT or SIGTERM ends it cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "common/run/run_program.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using explore_test_support::TempFolder;
using run_program::ProgramRun;
using run_program::runProgram;
using test_support::CaseName;

namespace {

// race-explore --serve in a process of its own, its standard output on a pipe.
class Serving {
 public:
  explicit Serving(std::vector<std::string> arguments) {
    int ends[2];
    if (pipe(ends) != 0) {
      return;
    }
    arguments.insert(arguments.begin(), RACE_EXPLORE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      // The pointers lead into the strings of `arguments`, so the program's path is inserted
      // before this loop: inserting later would move the strings.
      argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], 1);
      // Standard output is now the child's copy of the write end, and neither original descriptor
      // is needed in the program it becomes.
      close(ends[0]);
      close(ends[1]);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    // As long as the parent held a write end, firstLine() would wait forever on a program that
    // ended without printing a line.
    close(ends[1]);
    output_ = ends[0];
  }
  ~Serving() {
    // kill with -1 would signal every process the user may signal, so a fork that failed or a
    // child already reaped by stopWith() must be skipped here.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
      close(output_);
    }
  }
  Serving(Serving const&) = delete;
  Serving& operator=(Serving const&) = delete;

  std::string firstLine() {
    std::string line;
    char c;
    // Read a byte at a time, so that nothing after the newline is taken from the pipe. If the
    // output ends first, what came so far is returned.
    while (read(output_, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }
  // Sends the signal and waits for the end; returns the wait status.
  int stopWith(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The child is reaped and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

struct StopCase {
  char const* name;
  int signal;
};

class ServeStop : public testing::TestWithParam<StopCase> {};

TEST_P(ServeStop, EndsCleanlyWithStatus0) {
  // Port 0 lets the system pick a free port, which the first line then tells.
  Serving serving({"--serve", "--port", "0"});
  std::string const line = serving.firstLine();
  std::string const start = "race-explore: serving on http://127.0.0.1:";
  ASSERT_EQ(start, line.substr(0, start.size()));
  // Drops the closing slash: with port 40123 the line has 48 characters, 42 of them in `start`,
  // which leaves 48 - 42 - 1 = 5 digits.
  std::string const port = line.substr(start.size(), line.size() - start.size() - 1);
  EXPECT_FALSE(port.empty());
  EXPECT_EQ(std::string::npos, port.find_first_not_of("0123456789")) << line;
  EXPECT_EQ('/', line.back()) << line;
  int const status = serving.stopWith(GetParam().signal);
  // A program that left the signal to its default action would be ended by it, and WIFEXITED would
  // be false.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeStop,
                         testing::Values(StopCase{"Interrupt", SIGINT},
                                         StopCase{"Terminate", SIGTERM}),
                         CaseName());

TEST(Serve, RefusesAPortInUse) {
  int const taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks a free port, and getsockname below reads back which
  // one.
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(taken, 1));
  socklen_t size = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  std::string const port = std::to_string(ntohs(address.sin_port));
  ProgramRun const run = runProgram({RACE_EXPLORE, "--serve", "--port", port});
  // The listening socket is closed only after the run, so that the port is in use throughout it.
  close(taken);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_EQ("race-explore: cannot listen on 127.0.0.1:" + port +
                " (is the port in use? choose another with --port)\n",
            run.standardError);
  EXPECT_EQ("", run.standardOutput);
}

// A learner edits a lesson's file and saves it: the next question about the lesson finds it
// explored again, the new code and catalogue, and says so.
TEST(ServeEdits, ALessonWhoseFileChangedIsExploredAgain) {
  std::ifstream lesson(std::string(RACE_SOURCE_DIR) + "/lessons/lock-held.cpp");
  std::stringstream text;
  text << lesson.rdbuf();
  TempFolder const folder;
  std::string const file = folder.write("mine.cpp", text.str());
  Serving serving({"--workers", file, "--serve", "--port", "0"});
  std::string const line = serving.firstLine();
  // The last colon of the line stands before the port, and atoi stops at the slash after it.
  std::string::size_type const colon = line.rfind(':');
  ASSERT_NE(std::string::npos, colon) << line;
  int const port = std::atoi(line.c_str() + colon + 1);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300, 0);
  httplib::Headers const fromThePage{{"Race-Explore", "1"}, {"Sec-Fetch-Site", "same-origin"}};
  // The server makes the lesson once it serves: until then it answers 503.
  auto const catalogue = [&] {
    httplib::Result answer = client.Get("/api/catalogue?lesson=mine", fromThePage);
    // A request that fails outright also ends the loop, and the expectation below then reports it.
    while (answer && answer->status == 503) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = client.Get("/api/catalogue?lesson=mine", fromThePage);
    }
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? nlohmann::json::parse(answer->body) : nlohmann::json();
  };
  auto const holds = [](nlohmann::json const& found, std::string const& part) {
    for (nlohmann::json const& block : found.at("blocks")) {
      if (block.at("text").get<std::string>().find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  nlohmann::json const before = catalogue();
  EXPECT_FALSE(before.contains("explored_again"));
  // The new wording must be absent first, so that finding it later can only come from the edit.
  EXPECT_FALSE(holds(before, "added again by thread1"));
  std::string changed = text.str();
  std::string const from = ", added by thread1";
  std::string::size_type const at = changed.find(from);
  ASSERT_NE(std::string::npos, at);
  // Only the first occurrence is changed, which is enough for the new text to show up in some
  // block.
  changed.replace(at, from.size(), ", added again by thread1");
  // Written under the same name while the server runs, and nothing but the next question tells the
  // server of it.
  folder.write("mine.cpp", changed);
  nlohmann::json const after = catalogue();
  EXPECT_EQ(1, after.value("explored_again", 0));
  EXPECT_TRUE(holds(after, "added again by thread1")) << after.at("blocks").dump();
  httplib::Result const source = client.Get("/api/source?lesson=mine", fromThePage);
  ASSERT_TRUE(source && source->status == 200);
  EXPECT_NE(std::string::npos, source->body.find("added again by thread1"));
  // Asked again, unchanged, it is not explored once more.
  EXPECT_EQ(1, catalogue().value("explored_again", 0));
}

}  // namespace
