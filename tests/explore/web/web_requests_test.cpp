// race-explore --serve against what no browser on the page sends: malformed, oversized,
// pipelined and slow requests, requests from elsewhere than the page, and a stop in the
// middle of an observation. Each server here runs in this process with limits of the test's
// choosing, so that every order of events comes from those limits, not from sleeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "explore/search/explorer.h"
#include "explore/web/web_server.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/web/raw_http.h"
#include "tests/explore/web/served_lessons.h"
#include "tests/support/case_name.h"

using race_http::ServerLimits;
using race_lessons::Lesson;
using race_web::ServeOptions;
using race_web::WebServer;
using race_worker_build::RealProgram;
using test_support::CaseName;
using web_test_support::pageRequest;
using web_test_support::raceDemoLesson;
using web_test_support::RawAnswer;
using web_test_support::RawConnection;
using web_test_support::realProgramOfLesson;
using web_test_support::unexploredRaceDemoLesson;

namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

// A server of its own, serving `lesson` on a thread until the end of the test.
class Served {
 public:
  explicit Served(ServeOptions options = {}, Lesson const& lesson = raceDemoLesson()) {
    options.port = 0;
    if (!options.realProgram) {
      options.realProgram = realProgramOfLesson;
    }
    server_.reset(new WebServer({lesson}, options));
    std::string error;
    bound_ = server_->bind(error);
    EXPECT_TRUE(bound_) << error;
    if (bound_) {
      serving_ = std::thread([this] { server_->serve(); });
    }
  }
  ~Served() { stop(); }
  Served(Served const&) = delete;
  Served& operator=(Served const&) = delete;

  int port() const { return server_->port(); }
  // May be called twice: a test can stop the server early, and the destructor then finds nothing
  // to join. The server must be told to stop before the join, which otherwise waits for a serve()
  // that has no reason to return. The join cannot be left out either, because destroying a
  // joinable std::thread ends the whole process.
  void stop() {
    if (serving_.joinable()) {
      server_->stop();
      serving_.join();
    }
  }

 private:
  std::unique_ptr<WebServer> server_;
  bool bound_ = false;
  std::thread serving_;
};

ServeOptions withLimits(ServerLimits limits) {
  ServeOptions options;
  options.limits = limits;
  return options;
}

// A server for the requests that are refused, and for what connections and the server's
// limits do: no test of these looks into an answer about the lesson, so race-demo's own
// workers are served unexplored.
class ServedUnexplored : public Served {
 public:
  explicit ServedUnexplored(ServeOptions options = {})
      : Served(std::move(options), unexploredRaceDemoLesson()) {}
};

// Parses without exceptions, so a body that is not JSON becomes a value that is no object. The
// fallback text carries the body itself, so a failed comparison in a test shows what the server
// really sent.
std::string errorOf(RawAnswer const& answer) {
  Json const body = Json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body.at("error").get<std::string>()
                                                    : "(no error in " + answer.body + ")";
}

// The search starts again from the beginning after each replacement, so the new text must not
// contain the old one, or the loop would not end. It is case-sensitive: in "Host: HOST" the
// header's name stays and the second word becomes the address.
std::string replaced(std::string text, std::string const& from, std::string const& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One request as raw bytes and what must come back. Where closes is true, the answer must announce
// the close and the connection must then really end; where it is false, nothing is checked about
// the connection afterwards.
struct BadRequest {
  char const* name;
  std::string request;  // HOST stands for the server's address
  int status;
  char const* errorSays;
  bool closes;
};

class BadRequests : public testing::TestWithParam<BadRequest> {};

TEST_P(BadRequests, AreRefusedWithTheirStatusAndAReasonInJson) {
  ServedUnexplored served;
  RawConnection connection(served.port());
  std::string const host = "127.0.0.1:" + std::to_string(served.port());
  ASSERT_TRUE(connection.send(replaced(GetParam().request, "HOST", host)));
  RawAnswer const answer = connection.answer();
  EXPECT_EQ(GetParam().status, answer.status) << answer.head << answer.body;
  EXPECT_NE(std::string::npos, answer.head.find("Content-Type: application/json\r\n"))
      << answer.head;
  EXPECT_NE(std::string::npos, errorOf(answer).find(GetParam().errorSays)) << errorOf(answer);
  if (GetParam().closes) {
    EXPECT_NE(std::string::npos, answer.head.find("Connection: close\r\n")) << answer.head;
    EXPECT_TRUE(connection.closedByServer());
  }
}

// Ends with the blank line that closes the headers, so nothing can be added after it in a request.
std::string const fromThePage = "Host: HOST\r\nRace-Explore: page\r\n\r\n";

// Builds a well-formed request from the page whose only fault is its target, so the 400 must come
// from the check of the query and not from the headers.
BadRequest query(char const* name, std::string const& target, char const* says) {
  return BadRequest{name, "GET " + target + " HTTP/1.1\r\n" + fromThePage, 400, says, false};
}

// With the Host header before them, 64 of these make 65 headers, one more than the 64 a request
// may have.
std::string manyHeaders(int count) {
  std::string headers;
  for (int i = 0; i < count; ++i) {
    headers += "X-" + std::to_string(i) + ": 1\r\n";
  }
  return headers;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequests,
    testing::Values(
        query("NonAsciiSchedule", "/api/replay?schedule=%C3%A9",
              "the query holds the byte \\xc3, which is not printable ASCII"),
        query("ScheduleByteFF", "/api/replay?schedule=%FF", "the byte \\xff"),
        query("ScheduleByte80", "/api/replay?schedule=1%80", "the byte \\x80"),
        BadRequest{"RawNonAsciiByte",
                   "GET /api/replay?schedule=\xc3\xa9 HTTP/1.1\r\n" + fromThePage, 400,
                   "malformed request line", true},
        query("ControlByte", "/api/replay?schedule=1%0A2", "the byte \\n"),
        query("BareEqualsInAValue", "/api/replay?schedule=2*5=1",
              "the value of schedule holds a bare '=': write it as %3D"),
        query("UnknownParameter", "/api/replay?bogus=2*5", "unknown parameter \"bogus\""),
        query("UnknownParameterOnTheCatalogue", "/api/catalogue?x=1", "unknown parameter \"x\""),
        query("NonStandardEscape", "/api/replay?schedule=%u0031",
              "malformed escape \"%u0\" in the query: write %HH"),
        query("SurrogateEscape", "/api/replay?schedule=%uD800", "malformed escape \"%uD\""),
        query("TruncatedEscape", "/api/replay?schedule=1%2", "malformed escape \"%2\""),
        query("ParameterTwice", "/api/replay?schedule=1&schedule=2", "schedule is given twice"),
        query("ParameterWithoutValue", "/api/replay?schedule", "\"schedule\" in the query is not"),
        query("EmptyPair", "/api/replay?schedule=1&", "\"\" in the query is not name=value"),
        BadRequest{"WithoutThePagesHeader", "GET /api/catalogue HTTP/1.1\r\nHost: HOST\r\n\r\n",
                   403, "the API answers only race-explore's own page", false},
        BadRequest{"FromAnotherSite",
                   "GET /api/observe?runs=1 HTTP/1.1\r\nHost: HOST\r\nRace-Explore: page\r\n"
                   "Sec-Fetch-Site: cross-site\r\n\r\n",
                   403, "own page", false},
        BadRequest{"Preflight",
                   "OPTIONS /api/observe?runs=1 HTTP/1.1\r\nHost: HOST\r\nOrigin: "
                   "http://127.0.0.1:1\r\nAccess-Control-Request-Method: GET\r\n"
                   "Access-Control-Request-Headers: race-explore\r\n\r\n",
                   405, "only GET is served here, not OPTIONS", false},
        BadRequest{"MalformedRequestLine", "GARBAGE\r\n\r\n", 400, "malformed request line", true},
        BadRequest{"RequestLineWithAnExtraWord", "GET / x HTTP/1.1\r\nHost: HOST\r\n\r\n", 400,
                   "malformed request line", true},
        BadRequest{"AbsoluteTarget", "GET http://HOST/ HTTP/1.1\r\nHost: HOST\r\n\r\n", 400,
                   "malformed request line", true},
        BadRequest{"Http2", "GET / HTTP/2.0\r\nHost: HOST\r\n\r\n", 505,
                   "only HTTP/1.1 and HTTP/1.0", true},
        BadRequest{"NoHost", "GET / HTTP/1.1\r\n\r\n", 400, "must name its Host once", false},
        BadRequest{"TwoHosts", "GET / HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n\r\n", 400,
                   "must name its Host once", false},
        BadRequest{"FoldedHeader", "GET / HTTP/1.1\r\nHost: HOST\r\n folded\r\n\r\n", 400,
                   "malformed header line", true},
        BadRequest{"SpaceBeforeTheColon", "GET / HTTP/1.1\r\nHost : HOST\r\n\r\n", 400,
                   "malformed header line", true},
        BadRequest{"TooManyHeaders", "GET / HTTP/1.1\r\nHost: HOST\r\n" + manyHeaders(64) + "\r\n",
                   431, "a request may have at most 64 headers", true},
        BadRequest{"HeadersTooLarge",
                   "GET / HTTP/1.1\r\nHost: HOST\r\nX-Big: " + std::string(20000, 'x') + "\r\n",
                   431, "the request's headers exceed 16384 bytes", true},
        BadRequest{"TwoFetchSitesTheLastFromThePage",
                   "GET /api/catalogue HTTP/1.1\r\nHost: HOST\r\nRace-Explore: page\r\n"
                   "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin\r\n\r\n",
                   400, "a request may give Sec-Fetch-Site once at most", false},
        BadRequest{"TwoFetchSitesBothFromThePage",
                   "GET /api/catalogue HTTP/1.1\r\nHost: HOST\r\nRace-Explore: page\r\n"
                   "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-origin\r\n\r\n",
                   400, "a request may give Sec-Fetch-Site once at most", false},
        BadRequest{"TwoFetchSitesForThePage",
                   "GET / HTTP/1.1\r\nHost: HOST\r\nSec-Fetch-Site: none\r\n"
                   "Sec-Fetch-Site: none\r\n\r\n",
                   400, "a request may give Sec-Fetch-Site once at most", false},
        BadRequest{"TwoContentLengths",
                   "GET / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
                   400, "malformed Content-Length", true}),
    CaseName());

struct ApiRoute {
  char const* name;
  char const* target;
};

class ApiAnswers : public testing::TestWithParam<ApiRoute> {};

// The status is checked first, so that the header is known to come with a real answer and not with
// a refusal.
TEST_P(ApiAnswers, AreNeverKeptByACache) {
  Served served;
  RawConnection connection(served.port());
  ASSERT_TRUE(connection.send(pageRequest(served.port(), GetParam().target)));
  RawAnswer const answer = connection.answer();
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_NE(std::string::npos, answer.head.find("Cache-Control: no-store\r\n")) << answer.head;
}

// The Observe route starts the lesson's real program once, as this suite gives Served no program
// of its own.
INSTANTIATE_TEST_SUITE_P(Routes, ApiAnswers,
                         testing::Values(ApiRoute{"Catalogue", "/api/catalogue"},
                                         ApiRoute{"Source", "/api/source"},
                                         ApiRoute{"Replay", "/api/replay?schedule=1*8+2*5+1"},
                                         ApiRoute{"Observe", "/api/observe?runs=1"}),
                         CaseName());

// What one request answers on a connection of its own.
RawAnswer askAlone(int port, std::string const& target) {
  // A fresh connection for each call, so the answer cannot be mixed up with those of other
  // requests.
  RawConnection connection(port);
  connection.send(pageRequest(port, target));
  return connection.answer();
}

// Ten requests go out in one write before a single answer is read. Good schedules, bad ones, an
// unknown route and the page itself are mixed, so that their answers differ and one delivered out
// of turn shows up as a wrong body.
TEST(PipelinedRequests, AreAllAnsweredInOrder) {
  Served served;
  std::vector<std::string> const targets = {"/api/replay?schedule=1*8%202*5%201",
                                            "/api/nothing",
                                            "/api/replay?schedule=",
                                            "/api/catalogue",
                                            "/api/replay?schedule=1*10+2*3+1",
                                            "/api/replay?schedule=x",
                                            "/api/source",
                                            "/api/replay?schedule=2",
                                            "/",
                                            "/api/replay?schedule=1*3+2*3+1*3+2*4+1"};
  std::string all;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Only the tenth request, where i is 9, asks to close. The connection has to stay open through
    // the nine before it, including those that are refused.
    all += pageRequest(served.port(), targets[i],
                       i + 1 == targets.size() ? "Connection: close\r\n" : "");
  }
  RawConnection connection(served.port());
  ASSERT_TRUE(connection.send(all));
  for (std::string const& target : targets) {
    // The expected answer comes from asking the same server for the same target alone, so this
    // test holds no statuses or bodies of its own. It relies on equal requests getting equal
    // answers, which is why /api/observe, with its real runs, is not among the targets.
    RawAnswer const expected = askAlone(served.port(), target);
    RawAnswer const answer = connection.answer();
    EXPECT_EQ(expected.status, answer.status) << target;
    EXPECT_EQ(expected.body, answer.body) << "the answer to " << target << " is another's";
  }
  EXPECT_TRUE(connection.closedByServer()) << "the last request asked to close";
}

TEST(PipelinedRequests, ARequestFollowedByTheClientsHalfCloseIsAnswered) {
  Served served;
  RawConnection connection(served.port());
  ASSERT_TRUE(connection.send(pageRequest(served.port(), "/api/replay?schedule=1*8+2*5+1")));
  // The client closes its sending side but still reads. The server must not take the end of its
  // input for a client that has gone, and must answer first and close afterwards.
  connection.finishSending();
  RawAnswer const answer = connection.answer();
  EXPECT_EQ(200, answer.status) << answer.head;
  EXPECT_EQ(askAlone(served.port(), "/api/replay?schedule=1*8+2*5+1").body, answer.body);
  EXPECT_TRUE(connection.closedByServer());
}

// 2,700 ranges of the whole page, which a server that honours them sends 2,700 times.
TEST(PageRequests, ARangeHeaderGetsThePageWholeAndOnce) {
  Served served;
  // One range here and 2,699 more from the loop make a header of 15 + 2,699 * 3 = 8,112
  // characters. That stays under the 16,384 bytes allowed for headers, so the request is not
  // refused with 431 before its ranges matter.
  std::string ranges = "Range: bytes=0-";
  for (int i = 1; i < 2700; ++i) {
    ranges += ",0-";
  }
  RawAnswer const whole = askAlone(served.port(), "/");
  RawConnection connection(served.port());
  ASSERT_TRUE(connection.send(pageRequest(served.port(), "/", ranges + "\r\n")));
  RawAnswer const answer = connection.answer();
  // A server that honoured the ranges would answer 206; a 200 with the plain page's size shows the
  // header was ignored.
  EXPECT_EQ(200, answer.status) << answer.head;
  EXPECT_EQ(whole.body.size(), answer.body.size());
}

// The policy that the page's own <meta> element sets; empty when it sets none.
std::string metaPolicy(std::string const& page) {
  std::string const meta = "<meta http-equiv=\"Content-Security-Policy\"";
  std::string const content = "content=\"";
  std::string::size_type const at = page.find(meta);
  std::string::size_type const begin =
      at == std::string::npos ? at : page.find(content, at + meta.size());
  if (begin == std::string::npos) {
    return "";
  }
  std::string::size_type const from = begin + content.size();
  return page.substr(from, page.find('"', from) - from);
}

// A browser honours frame-ancestors only in a header, so the header carries the page's whole
// policy with it; X-Frame-Options is for browsers that know no frame-ancestors.
TEST(PageRequests, NoOtherPageMayFrameThePage) {
  Served served;
  RawAnswer const answer = askAlone(served.port(), "/");
  ASSERT_EQ(200, answer.status) << answer.head;
  std::string const policy = metaPolicy(answer.body);
  ASSERT_NE(std::string::npos, policy.find("default-src 'none'")) << policy;
  EXPECT_NE(std::string::npos, answer.head.find("\r\nX-Frame-Options: DENY\r\n")) << answer.head;
  EXPECT_NE(std::string::npos, answer.head.find("\r\nContent-Security-Policy: " + policy +
                                                "; frame-ancestors 'none'\r\n"))
      << answer.head;
}

// With a limit of ten minutes, forty clients that never finish their requests hold their
// connections the whole test long: a new client must be answered all the same.
TEST(SlowClients, DoNotHoldUpANewClient) {
  ServerLimits limits;
  limits.requestTime = milliseconds(600000);
  ServedUnexplored served(withLimits(limits));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.emplace_back(new RawConnection(served.port()));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  RawAnswer const answer = askAlone(served.port(), "/api/catalogue");
  EXPECT_EQ(200, answer.status) << "a new client was not answered while 40 slow ones waited";
}

// What a client sends before it falls silent; the empty text stands for one that connects and says
// nothing.
struct SlowCase {
  char const* name;
  char const* sent;
};

class SlowRequests : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowRequests, AreDroppedAfterTheRequestTimeWith408) {
  ServerLimits limits;
  limits.requestTime = milliseconds(300);
  ServedUnexplored served(withLimits(limits));
  RawConnection connection(served.port());
  ASSERT_TRUE(connection.send(GetParam().sent));
  RawAnswer const answer = connection.answer();
  EXPECT_EQ(408, answer.status) << answer.head;
  EXPECT_EQ("the request did not arrive whole within 0.3 s", errorOf(answer));
  EXPECT_TRUE(connection.closedByServer());
}

INSTANTIATE_TEST_SUITE_P(Clients, SlowRequests,
                         testing::Values(SlowCase{"SilentAfterConnecting", ""},
                                         SlowCase{"StoppedInTheHeaders",
                                                  "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"}),
                         CaseName());

struct FullCase {
  char const* name;
  bool idle;  // the connections that fill the server have each been answered once
};

class FullServer : public testing::TestWithParam<FullCase> {};

// Four connections fill a server that takes four; a fifth client is answered, and the
// connection that has waited longest is closed for it.
TEST_P(FullServer, ClosesTheConnectionThatWaitedLongestForANewClient) {
  ServerLimits limits;
  limits.mostConnections = 4;
  limits.requestTime = milliseconds(600000);
  limits.idleTime = milliseconds(600000);
  ServedUnexplored served(withLimits(limits));
  std::vector<std::unique_ptr<RawConnection>> filling;
  for (int i = 0; i < 4; ++i) {
    filling.emplace_back(new RawConnection(served.port()));
    if (GetParam().idle) {
      ASSERT_TRUE(filling.back()->send(pageRequest(served.port(), "/api/source")));
      ASSERT_EQ(200, filling.back()->answer().status);
    } else {
      ASSERT_TRUE(filling.back()->send("GET / HTTP/1.1\r\n"));
    }
  }
  EXPECT_EQ(200, askAlone(served.port(), "/api/catalogue").status);
  EXPECT_TRUE(filling.front()->closedByServer());
}

INSTANTIATE_TEST_SUITE_P(Connections, FullServer,
                         testing::Values(FullCase{"IdleKeepAlive", true},
                                         FullCase{"SlowRequests", false}),
                         CaseName());

// A stand-in for race-demo: a shell script in a folder of its own, which may write a pid to
// the file pidFile() names.
class StandIn {
 public:
  // mkdtemp writes the folder's real name over the X's, so the template has to be an array that
  // can be changed. The script finds the pid file's path in $pids.
  explicit StandIn(std::string const& script) {
    char directory[] = "/tmp/race-serve-test-XXXXXX";
    directory_ = mkdtemp(directory);
    // The unnamed stream is closed at the end of this statement. That matters because a file still
    // open for writing cannot be executed.
    std::ofstream(path()) << "#!/bin/sh\npids=" << pidFile() << "\n" << script << "\n";
    chmod(path().c_str(), 0755);
  }
  // rmdir removes only an empty folder, so the files go first. A script that wrote no pid leaves
  // nothing to remove there, which does no harm.
  ~StandIn() {
    std::remove(path().c_str());
    std::remove(pidFile().c_str());
    rmdir(directory_.c_str());
  }
  StandIn(StandIn const&) = delete;
  StandIn& operator=(StandIn const&) = delete;
  std::string path() const { return directory_ + "/race-demo"; }
  // Waits until the program has written its pid.
  int pid() const {
    // Looks once a millisecond, 60,000 times, so it gives up after a minute or somewhat more and
    // returns 0. A file not there yet, or without a number, counts as another try.
    for (int tries = 0; tries < 60000; ++tries) {
      std::ifstream file(pidFile());
      int pid = 0;
      if (file >> pid) {
        return pid;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    return 0;
  }

 private:
  std::string pidFile() const { return directory_ + "/pid"; }
  std::string directory_;
};

// Written whole at once, so that a reader never sees half of it.
char const* const sleeping = "echo $$ >\"$pids.new\"; mv \"$pids.new\" \"$pids\"; exec sleep 300";

// A shell script that goes wrong in one way, and words that the reported problem must contain.
struct Misbehaving {
  char const* name;
  char const* script;
  char const* problemSays;
};

class ObservationsOfMisbehavingPrograms : public testing::TestWithParam<Misbehaving> {};

// However a program misbehaves, the answer is valid JSON of a few kilobytes that says why.
TEST_P(ObservationsOfMisbehavingPrograms, AreAnsweredWithTheReasonInValidJson) {
  StandIn const program(GetParam().script);
  ServeOptions options;
  options.realProgram = [&program](Lesson const&, RealProgram) { return program.path(); };
  Served served(options);
  RawAnswer const answer = askAlone(served.port(), "/api/observe?runs=3");
  ASSERT_EQ(200, answer.status) << answer.body.substr(0, 200);
  // The bound matters most for the script that prints without end: its output must not be passed
  // on in the answer.
  EXPECT_LT(answer.body.size(), 8192u);
  Json const observation = Json::parse(answer.body);
  // Three runs that go wrong alike must give three problems, one for each; the text of the first
  // is then checked.
  ASSERT_EQ(3u, observation.at("problems").size()) << observation.dump();
  std::string const problem = observation.at("problems").at(0);
  EXPECT_NE(std::string::npos, problem.find(GetParam().problemSays)) << problem;
}

// The octal escapes \377 and \033 are the bytes 0xff and 0x1b, which must come back spelled out as
// \xff and \x1b, since a raw 0xff would make the JSON invalid UTF-8. LeavesAProcess exits with 0
// at once while its sleep goes on in the background, so a good exit status alone does not make a
// run good.
INSTANTIATE_TEST_SUITE_P(
    Programs, ObservationsOfMisbehavingPrograms,
    testing::Values(Misbehaving{"InvalidUtf8", "printf 'x\\377\\033' >&2; exit 3", "x\\xff\\x1b"},
                    Misbehaving{"PrintsWithoutEnd", "yes", "printed more than race-demo can"},
                    Misbehaving{"LeavesAProcess", "sleep 300 & exit 0", "left 1 process running"}),
    CaseName());

// The build of a real program, held by the test: the first call waits in it until release().
class HeldBuild {
 public:
  std::string build(std::string const& program) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++calls_ == 1) {
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return program;
  }
  // False when no build began within a minute.
  bool waitForTheFirst() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return calls_ > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> const lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard<std::mutex> const lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

// A worker file's real program is built on the first observation that needs it, which takes
// seconds: a second observation asked meanwhile is refused, and builds nothing.
TEST(Observations, AreOneAtATimeFromTheBuildOfTheirProgramOn) {
  StandIn const program("exit 0");
  auto const held = std::make_shared<HeldBuild>();
  ServeOptions options;
  options.realProgram = [held, &program](Lesson const&, RealProgram) {
    return held->build(program.path());
  };
  Served served(options);
  struct Releasing {
    HeldBuild& held;
    ~Releasing() { held.release(); }  // before the server stops, should the test fail
  } const releasing{*held};
  RawConnection first(served.port());
  ASSERT_TRUE(first.send(pageRequest(served.port(), "/api/observe?runs=1")));
  ASSERT_TRUE(held->waitForTheFirst()) << "the observation built no program";
  RawAnswer const second = askAlone(served.port(), "/api/observe?runs=1&noise=1");
  EXPECT_EQ(429, second.status) << second.body;
  EXPECT_EQ(1, held->calls()) << "the second observation built a program";
  held->release();
  EXPECT_EQ(200, first.answer().status);
  EXPECT_EQ(200, askAlone(served.port(), "/api/observe?runs=1").status)
      << "an observation that ended still holds the server";
}

TEST(Observations, RunOneAtATimeAndEndWithTheServerWithEverythingTheyStarted) {
  StandIn const program(sleeping);
  ServeOptions options;
  options.realProgram = [&program](Lesson const&, RealProgram) { return program.path(); };
  // The run may last 120 s and its sleep 300 s, so a stop that takes under 60 s cannot have waited
  // for either.
  options.observeTimeout = milliseconds(120000);
  Served served(options);
  RawConnection observing(served.port());
  ASSERT_TRUE(observing.send(pageRequest(served.port(), "/api/observe?runs=5")));
  // Waiting for the pid proves that the first observation is under way before the second is asked
  // for; without it, either could come first and the 429 would be left to chance.
  int const pid = program.pid();
  ASSERT_GT(pid, 0) << "the observation did not start the program";
  RawAnswer const second = askAlone(served.port(), "/api/observe?runs=1");
  EXPECT_EQ(429, second.status) << second.body;
  auto const start = std::chrono::steady_clock::now();
  // Stopped here and not by the destructor, so that the time can be taken and the process looked
  // for afterwards.
  served.stop();
  auto const took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, milliseconds(60000)) << "the stop waited for the run's own time limit";
  errno = 0;
  // Signal 0 delivers nothing and only asks whether the process exists; ESRCH says it does not. A
  // process that has ended but has not been waited for still exists to kill, so the run must have
  // been reaped too. The script's exec keeps the shell's pid, so this is the pid of the sleep
  // itself.
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the observed run was left running";
  // The observation cut short must not reach its client as a finished answer; status 0 is no HTTP
  // status.
  EXPECT_EQ(0, observing.answer().status);
}

}  // namespace
