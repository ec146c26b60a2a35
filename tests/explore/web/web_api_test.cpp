// race-explore --serve's API, served in this process on a free port and asked with an HTTP
// client, with the lessons race-explore --serve offers: what it answers equals what the
// command line prints, for race-demo's own workers and for each lesson, errors have their
// statuses, and parallel clients, each replay on a simulation of its own, are all served
// exactly.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "common/run/run_program.h"
#include "explore/report/json_report.h"
#include "explore/search/explorer.h"
#include "explore/web/web_server.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/web/served_lessons.h"
#include "tests/support/case_name.h"

using explore_test_support::raceDemoProgram;
using race_lessons::ownWorkersLesson;
using race_model::formatSchedule;
using race_replay::replay;
using race_report::catalogueJson;
using race_report::Json;
using race_search::CatalogueEntry;
using race_search::Exploration;
using race_web::pageHeader;
using race_web::ServeOptions;
using race_web::WebServer;
using run_program::ProgramRun;
using run_program::runProgram;
using test_support::CaseName;
using web_test_support::courseLessons;
using web_test_support::raceDemoLesson;
using web_test_support::realProgramOfLesson;
using web_test_support::unexploredRaceDemoLesson;

namespace {

using Json = nlohmann::json;

// The cases share a server for the process, which serves the whole course: the lessons
// whose catalogues a case's answers come from are explored, each once for the process, and
// the others are listed unexplored. A case asks about race-demo's own workers unless it says
// otherwise before its first request.
class WebApi : public testing::Test {
 protected:
  void SetUp() override { asking_ = lessonsAskedAbout(); }
  // Also after a start that failed half-way: the failure is the start's, not a crash.
  static void TearDownTestSuite() { stopServing(); }

  virtual std::set<std::string> lessonsAskedAbout() const { return {ownWorkersLesson}; }
  // What the case asks about instead, said before its first request.
  void askAbout(std::set<std::string> lessons) { asking_ = std::move(lessons); }

  static ServeOptions options() {
    ServeOptions made;
    made.port = 0;
    made.realProgram = realProgramOfLesson;
    return made;
  }
  httplib::Client client() {
    httplib::Client made("127.0.0.1", port());
    made.set_read_timeout(120, 0);
    made.set_default_headers({{pageHeader, "test"}});
    return made;
  }
  Json get(std::string const& path, int expectedStatus = 200) {
    httplib::Result const result = client().Get(path.c_str());
    EXPECT_TRUE(result) << path << ": " << httplib::to_string(result.error());
    if (!result) {
      return Json();
    }
    EXPECT_EQ(expectedStatus, result->status) << path << ": " << result->body;
    EXPECT_EQ("application/json", result->get_header_value("Content-Type")) << path;
    return Json::parse(result->body);
  }
  static Exploration const& exploration() { return raceDemoLesson().exploration; }
  // The server's port, once it serves what the case asks about: the server of an earlier
  // case goes on when it has explored that; otherwise one that has is started in its place.
  int port() {
    if (server_ == nullptr ||
        !std::includes(explored_.begin(), explored_.end(), asking_.begin(), asking_.end())) {
      std::set<std::string> wanted = explored_;
      wanted.insert(asking_.begin(), asking_.end());
      stopServing();
      explored_ = wanted;
      server_ = new WebServer(courseLessons(wanted), options());
      std::string error;
      EXPECT_TRUE(server_->bind(error)) << error;
      serving_ = new std::thread([] { server_->serve(); });
    }
    return server_->port();
  }

 private:
  static void stopServing() {
    if (server_ != nullptr) {
      server_->stop();
    }
    if (serving_ != nullptr) {
      serving_->join();
    }
    delete serving_;
    delete server_;
    serving_ = nullptr;
    server_ = nullptr;
    explored_.clear();
  }

  std::set<std::string> asking_;
  static WebServer* server_;
  static std::thread* serving_;
  static std::set<std::string> explored_;  // the lessons server_ has explored
};

WebServer* WebApi::server_ = nullptr;
std::thread* WebApi::serving_ = nullptr;
std::set<std::string> WebApi::explored_;

std::string query(std::string const& schedule) {
  // Schedules hold spaces, which a URL cannot carry as they are. Callers add further parameters
  // with "&", since the "?" is already here.
  return "/api/replay?schedule=" + httplib::detail::encode_query_param(schedule);
}

// What `race-explore --replay S --json` prints.
Json replayByTheCommandLine(std::string const& schedule) {
  ProgramRun const run = runProgram({RACE_EXPLORE, "--replay", schedule, "--json"});
  EXPECT_EQ(0, run.exitStatus) << run.standardError;
  return Json::parse(run.standardOutput);
}

TEST_F(WebApi, TheCatalogueIsTheExploration) {
  Json catalogue = get("/api/catalogue");
  // Written out and parsed again, so that it is compared in the same form as an answer that came
  // as text.
  Json expected = Json::parse(catalogueJson(exploration(), raceDemoProgram().file()).dump());
  EXPECT_EQ(expected, catalogue);
  EXPECT_EQ(38u, catalogue.at("blocks").size());
}

TEST_F(WebApi, ServesThePageWithEverythingItNeeds) {
  httplib::Result const page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(200, page->status);
  EXPECT_EQ("text/html; charset=utf-8", page->get_header_value("Content-Type"));
  // These are looked for as plain text, so a change to the page's markup, to work()'s signature or
  // to a lesson's title must be made here too.
  for (char const* part :
       {"data-role=\"steps\"", "\"mode\":\"serve\"", "std::uint32_t work(",
        "\"file\":\"src/workers.cpp\"", "{\"id\":\"lock-forgotten\",\"title\":\"A fix that"}) {
    EXPECT_NE(std::string::npos, page->body.find(part)) << "the page lacks " << part;
  }
  // The other lessons' code and catalogues are asked for when the learner opens them.
  EXPECT_EQ(std::string::npos, page->body.find("the slip: the lock is still held"));
  // The prefix "http" also catches https addresses, while relative ones pass.
  for (char const* outside : {"src=\"http", "href=\"http", "@import", "url(http"}) {
    EXPECT_EQ(std::string::npos, page->body.find(outside)) << "the page fetches " << outside;
  }
}

struct ReplayCase {
  char const* name;
  char const* schedule;
};

// A replay is made from the program alone: no catalogue goes into it.
class WebReplay : public WebApi, public testing::WithParamInterface<ReplayCase> {
 protected:
  std::set<std::string> lessonsAskedAbout() const override { return {}; }
};

TEST_P(WebReplay, EqualsTheCommandLinesReplay) {
  EXPECT_EQ(replayByTheCommandLine(GetParam().schedule), get(query(GetParam().schedule)));
}

// The empty schedule makes no choice at all, and "1,1,2" checks that commas separate choices as
// spaces do.
INSTANTIATE_TEST_SUITE_P(Schedules, WebReplay,
                         testing::Values(ReplayCase{"UsualOrder", ""},
                                         ReplayCase{"BothFill", "2 1 1 1 2"},
                                         ReplayCase{"A98Block", "1*8 2*5 1"},
                                         ReplayCase{"Duplicate", "1*10 2*3 1"},
                                         ReplayCase{"FourPreemptions", "1*3 2*3 1*3 2*4 1"},
                                         ReplayCase{"Commas", "1,1,2"}),
                         CaseName());

TEST_F(WebApi, EachStepTellsThePageWhatToDraw) {
  askAbout({});  // replays and the source: no catalogue goes into them
  Json const replay = get(query("1*8 2*5 1"));
  Json const& stale = replay.at("trace").at(13);  // worker 1 appends on its reading of 62
  EXPECT_EQ(1, stale.at("worker"));
  EXPECT_EQ("append", stale.at("action"));
  EXPECT_TRUE(stale.at("choice"));
  EXPECT_TRUE(stale.at("preemption"));
  EXPECT_TRUE(stale.at("acts_on_stale_reading"));
  EXPECT_EQ(98u, stale.at("content").get<std::string>().size());
  Json const& worker1 = stale.at("workers").at(0);
  EXPECT_EQ(Json({{"length", 62}, {"stale", true}}), worker1.at("reading"));
  EXPECT_TRUE(worker1.at("can_go"));
  EXPECT_TRUE(stale.at("workers").at(1).at("can_go"));
  EXPECT_EQ("lock", worker1.at("call"));
  // Where worker 1 stood before the step: in append(), called from work().
  Json const source = get("/api/source");
  std::vector<std::string> const lines = source.at("lines");
  bool inWork = false;
  for (Json const& line : replay.at("trace").at(12).at("workers").at(0).at("lines")) {
    inWork = inWork || lines.at(line.get<std::size_t>() - 1).find("append(shared, additionText)") !=
                           std::string::npos;
  }
  EXPECT_TRUE(inWork) << replay.at("trace").at(12).at("workers").at(0).dump();
  EXPECT_EQ(stale.at("line"), replay.at("trace").at(12).at("workers").at(0).at("line"));
  for (Json const& worker : replay.at("trace").back().at("workers")) {
    EXPECT_FALSE(worker.at("can_go"));
    EXPECT_EQ("ended", worker.at("state"));
  }
}

struct ErrorCase {
  char const* name;
  char const* method;
  std::string path;
  int status;
  char const* errorSays;
};

// Each is refused before a catalogue is looked at.
class WebErrors : public WebApi, public testing::WithParamInterface<ErrorCase> {
 protected:
  std::set<std::string> lessonsAskedAbout() const override { return {}; }
};

TEST_P(WebErrors, AnswerWithTheirStatusAndAReason) {
  ErrorCase const& c = GetParam();
  httplib::Client asking = client();
  // Any method other than "POST" in the table is sent as a GET.
  httplib::Result const result = std::string(c.method) == "POST"
                                     ? asking.Post(c.path.c_str(), "", "text/plain")
                                     : asking.Get(c.path.c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(c.status, result->status);
  // Every refusal must be JSON with an "error" text: parse() or at() throws if it is not.
  std::string const error = Json::parse(result->body).at("error");
  EXPECT_NE(std::string::npos, error.find(c.errorSays)) << error;
}

// A parameter that is missing, unknown or out of range gives 400, an unknown path 404 and a method
// other than GET 405. The texts are only parts of the messages, so the words around them may
// change. "1*999999" is well formed, and fails only because the run has fewer choices.
INSTANTIATE_TEST_SUITE_P(
    Requests, WebErrors,
    testing::Values(
        ErrorCase{"MalformedSchedule", "GET", query("1 x"), 400,
                  "schedule: 'x' at position 3: not a worker (1 to 4) or *COUNT"},
        ErrorCase{"ScheduleLongerThanTheRun", "GET", query("1*999999"), 400,
                  "the schedule has 999999 choices, but the run offers only"},
        ErrorCase{"NoSchedule", "GET", "/api/replay", 400, "give the schedule"},
        ErrorCase{"LessonsTakeNoLesson", "GET", "/api/lessons?lesson=race-demo", 400,
                  "unknown parameter \"lesson\""},
        ErrorCase{"NoRuns", "GET", "/api/observe?runs=0", 400,
                  "runs must be a whole number from 1 to 1000"},
        ErrorCase{"TooManyRuns", "GET", "/api/observe?runs=1001", 400, "from 1 to 1000"},
        ErrorCase{"NoiseNeitherOnNorOff", "GET", "/api/observe?runs=1&noise=yes", 400,
                  "noise must be 0 or 1"},
        ErrorCase{"SeedNotANumber", "GET", "/api/observe?runs=1&noise=1&seed=x", 400,
                  "seed must be a whole number from 0 to 999999999"},
        ErrorCase{"UnknownThreads", "GET", query("1") + "&threads=green", 400, "give the schedule"},
        ErrorCase{"MalformedScheduleOnRealThreads", "GET", query("1 x") + "&threads=real", 400,
                  "schedule: 'x' at position 3: not a worker (1 to 4) or *COUNT"},
        ErrorCase{"UnknownPath", "GET", "/api/nothing", 404, "nothing is served at /api/nothing"},
        ErrorCase{"Post", "POST", "/api/replay?schedule=1", 405, "only GET"}),
    CaseName());

TEST_F(WebApi, RefusesRequestsForAnotherHost) {
  askAbout({});
  httplib::Headers const otherHost = {{"Host", "race.example:" + std::to_string(port())}};
  httplib::Result const result = client().Get("/", otherHost);
  ASSERT_TRUE(result);
  EXPECT_EQ(403, result->status);
}

TEST_F(WebApi, ReplaysOnRealThreadsAsTheCommandLineDoes) {
  askAbout({});  // a replay is made from the program alone
  ProgramRun const run = runProgram({RACE_EXPLORE, "--replay", "1*8 2*5 1", "--real", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(Json::parse(run.standardOutput), get(query("1*8 2*5 1") + "&threads=real"));
}

TEST_F(WebApi, ObservesNoisyRunsFromAGivenSeed) {
  // What noisy threads print can differ from run to run, so the test checks the counts, and that
  // each printed block is one the search found: none may lie outside the 38.
  Json const observation = get("/api/observe?runs=3&noise=1&seed=11");
  EXPECT_EQ(3, observation.at("runs"));
  EXPECT_EQ(11, observation.at("first_seed"));
  EXPECT_EQ(38, observation.at("catalogue_size"));
  EXPECT_EQ(0, observation.at("outside_catalogue"));
}

TEST_F(WebApi, ObservesRealRuns) {
  Json const observation = get("/api/observe?runs=2");
  EXPECT_EQ(2, observation.at("runs"));
  EXPECT_EQ(0, observation.at("outside_catalogue"));
  EXPECT_TRUE(observation.at("problems").empty());
}

// Eight clients at once, each asking for replays of many schedules: every answer must be the
// one a lone replay gives.
TEST_F(WebApi, ParallelClientsAreAllServedExactly) {
  // The empty schedule and one for each of the 38 blocks make 39.
  std::vector<std::string> schedules = {""};
  for (CatalogueEntry const& entry : exploration().blocks) {
    schedules.push_back(formatSchedule(entry.schedule));
  }
  std::vector<std::string> expected;
  for (std::string const& schedule : schedules) {
    // Collected one after another before any thread starts, so each is the answer to a lone
    // request. The bodies are later compared as text, byte for byte.
    expected.push_back(client().Get(query(schedule).c_str())->body);
  }
  const int clients = 8;
  // Sized before the threads start, so each client writes only to its own element and no lock is
  // needed. The main thread reads them after the joins.
  std::vector<std::vector<std::string>> failures(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client mine = client();
      for (std::size_t round = 0; round < 3 * schedules.size(); ++round) {
        // Client 0 starts at schedule 0, client 1 at 5 and client 7 at 35, so at the start they
        // ask for different replays. Each goes through the whole list three times.
        std::size_t const i = (round + static_cast<std::size_t>(c) * 5) % schedules.size();
        httplib::Result const result = mine.Get(query(schedules[i]).c_str());
        if (!result || result->status != 200 || result->body != expected[i]) {
          failures[static_cast<std::size_t>(c)].push_back("\"" + schedules[i] + "\"");
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int c = 0; c < clients; ++c) {
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures[static_cast<std::size_t>(c)].empty())
        << "client " << c << " got a wrong answer for "
        << failures[static_cast<std::size_t>(c)].size() << " schedules, the first "
        << failures[static_cast<std::size_t>(c)].front();
  }
}

TEST_F(WebApi, ASecondServerCannotTakeTheSamePort) {
  askAbout({});
  ServeOptions taken = options();
  taken.port = port();
  WebServer second({unexploredRaceDemoLesson()}, taken);
  std::string error;
  EXPECT_FALSE(second.bind(error));
  EXPECT_EQ("cannot listen on 127.0.0.1:" + std::to_string(port()) +
                " (is the port in use? choose another with --port)",
            error);
}

// The lessons folder's files, as the page names them and as the command line is given them.
struct LessonFile {
  char const* name;  // the test's
  char const* id;
  char const* title;
  char const* file;
};

LessonFile const lessonFiles[] = {
    {"LockNone", "lock-none", "No lock at all: the data races that race-demo's lock prevents",
     "lessons/lock-none.cpp"},
    {"LockHeld", "lock-held", "The fix: the lock held from the reading to the change it decides",
     "lessons/lock-held.cpp"},
    {"LockForgotten", "lock-forgotten", "A fix that deadlocks: the lock kept after a print",
     "lessons/lock-forgotten.cpp"},
};

std::string pathOf(LessonFile const& lesson) {
  return std::string(RACE_SOURCE_DIR) + "/" + lesson.file;
}

// What the command line prints for the lesson's file, without the file's name, which it
// gives as it was given.
Json byTheCommandLine(LessonFile const& lesson, std::vector<std::string> const& arguments) {
  std::vector<std::string> command = {RACE_EXPLORE, "--workers", pathOf(lesson)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ProgramRun const run = runProgram(command);
  EXPECT_EQ(0, run.exitStatus) << run.standardError;
  Json printed = Json::parse(run.standardOutput);
  printed.erase("file");
  // Dropped here and in withoutFile(), so that two separate timings are never compared. Erasing a
  // key that is not there does nothing.
  printed.erase("seconds");
  return printed;
}

// Takes a copy, so the caller can still read "file" from its own. The check for an object is
// needed because get() returns null when no answer came, and erasing a key from that throws.
Json withoutFile(Json answer) {
  EXPECT_TRUE(answer.is_object()) << answer.dump();
  if (answer.is_object()) {
    answer.erase("file");
    answer.erase("seconds");
  }
  return answer;
}

TEST_F(WebApi, ListsTheLessonsRaceDemosOwnWorkersFirst) {
  askAbout({});  // their ids and titles alone
  Json expected = Json::array();
  expected.push_back({{"id", "race-demo"}, {"title", "race-demo's own workers"}});
  for (LessonFile const& lesson : lessonFiles) {
    expected.push_back({{"id", lesson.id}, {"title", lesson.title}});
  }
  EXPECT_EQ(expected, get("/api/lessons"));
}

TEST_F(WebApi, WithoutALessonEachRouteAnswersForRaceDemosOwnWorkers) {
  for (char const* route : {"/api/catalogue", "/api/source", "/api/replay?schedule=1%202"}) {
    std::string const path = route;
    // A route that already has a parameter takes "&", the others "?": the replay becomes
    // "/api/replay?schedule=1%202&lesson=race-demo".
    std::string const joined = path + (path.find('?') == std::string::npos ? "?" : "&");
    EXPECT_EQ(get(path), get(joined + "lesson=race-demo")) << route;
  }
}

// Each asks about its own lesson alone.
class WebLesson : public WebApi, public testing::WithParamInterface<LessonFile> {
 protected:
  std::set<std::string> lessonsAskedAbout() const override { return {GetParam().id}; }
};

TEST_P(WebLesson, CatalogueIsTheCommandLinesForItsFile) {
  LessonFile const& lesson = GetParam();
  Json const catalogue = get(std::string("/api/catalogue?lesson=") + lesson.id);
  // The name is checked on its own, since the comparison below leaves it out.
  EXPECT_EQ(lesson.file, catalogue.at("file"));
  EXPECT_EQ(byTheCommandLine(lesson, {"--json"}), withoutFile(catalogue));
}

TEST_P(WebLesson, SourceIsItsFile) {
  LessonFile const& lesson = GetParam();
  Json const source = get(std::string("/api/source?lesson=") + lesson.id);
  EXPECT_EQ(lesson.file, source.at("file"));
  std::string text;
  for (Json const& line : source.at("lines")) {
    // Each line gets its newline back, so the comparison is exact only for a file that ends with
    // one.
    text += line.get<std::string>() + "\n";
  }
  std::ifstream file(pathOf(lesson));
  std::string const onDisk((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, text);
}

TEST_P(WebLesson, ReplaysAreTheCommandLinesForItsFile) {
  LessonFile const& lesson = GetParam();
  Json const catalogue = get(std::string("/api/catalogue?lesson=") + lesson.id);
  std::vector<std::string> schedules = {"", "2", "1 2 1 2 1 2"};
  // Adds nothing for lock-held, which has no deadlocks. For lock-forgotten it replays every
  // deadlock the catalogue lists.
  for (Json const& deadlock : catalogue.at("deadlocks")) {
    schedules.push_back(deadlock.at("schedule"));
  }
  // One printed block is replayed too, the last in the catalogue, so the list of blocks must not
  // be empty.
  schedules.push_back(catalogue.at("blocks").back().at("schedule"));
  for (std::string const& schedule : schedules) {
    Json const replay = get(query(schedule) + "&lesson=" + lesson.id);
    EXPECT_EQ(lesson.file, replay.at("file")) << schedule;
    EXPECT_EQ(byTheCommandLine(lesson, {"--replay", schedule, "--json"}), withoutFile(replay))
        << "schedule \"" << schedule << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(LessonsFolder, WebLesson, testing::ValuesIn(lessonFiles), CaseName());

TEST_F(WebApi, TheFixsLessonPrintsOnlyBlocksOfEightyCharacters) {
  askAbout({"lock-held"});
  Json const catalogue = get("/api/catalogue?lesson=lock-held");
  EXPECT_EQ(16u, catalogue.at("blocks").size());
  for (Json const& block : catalogue.at("blocks")) {
    EXPECT_EQ(80, block.at("length")) << block.dump();
  }
  EXPECT_TRUE(catalogue.at("deadlocks").empty());
}

// The real threads of a lesson are its own file's, built for it: they reach the deadlock the
// simulation reaches, and are ended there.
TEST_F(WebApi, ReplaysALessonsDeadlockOnItsOwnRealThreads) {
  askAbout({"lock-forgotten"});
  Json const catalogue = get("/api/catalogue?lesson=lock-forgotten");
  ASSERT_FALSE(catalogue.at("deadlocks").empty());
  std::string const schedule = catalogue.at("deadlocks").back().at("schedule");
  Json const real = get(query(schedule) + "&lesson=lock-forgotten&threads=real");
  EXPECT_EQ("real", real.at("threads"));
  EXPECT_TRUE(real.at("matches_simulation"));
  ASSERT_TRUE(real.at("deadlock").is_object());
  EXPECT_EQ(catalogue.at("deadlocks").back().at("workers"), real.at("deadlock").at("workers"));
}

TEST_F(WebApi, ObservesALessonsOwnRealProgram) {
  askAbout({"lock-held"});
  Json const observation = get("/api/observe?lesson=lock-held&runs=2&noise=1&seed=5");
  EXPECT_EQ(2, observation.at("runs"));
  EXPECT_EQ(16, observation.at("catalogue_size"));
  EXPECT_EQ(0, observation.at("outside_catalogue"));
  for (Json const& block : observation.at("blocks")) {
    EXPECT_EQ(80u, block.at("text").get<std::string>().size()) << block.dump();
  }
}

// Whatever the route, a lesson there is not is named in the refusal, with those there are.
TEST_F(WebApi, RefusesALessonThereIsNot) {
  askAbout({});
  std::string const refusal =
      "there is no lesson \"lock-lost\": the lessons are race-demo, lock-none, lock-held, "
      "lock-forgotten";
  for (char const* path : {"/api/catalogue?lesson=lock-lost", "/api/source?lesson=lock-lost",
                           "/api/replay?schedule=1&lesson=lock-lost",
                           "/api/replay?schedule=1&threads=real&lesson=lock-lost",
                           "/api/observe?runs=1&lesson=lock-lost", "/api/catalogue?lesson="}) {
    Json const answer = get(path, 400);
    std::string const error = answer.value("error", "");
    std::string const named = std::string(path).find("lesson=lock-lost") == std::string::npos
                                  ? "there is no lesson \"\""
                                  : refusal;
    EXPECT_NE(std::string::npos, error.find(named)) << path << ": " << error;
  }
}

}  // namespace
