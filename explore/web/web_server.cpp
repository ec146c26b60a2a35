// The page's routes over the project's HTTP server: who may ask, what each path takes, and
// the answers, each made by the code that prints the same thing on the command line.
#include "explore/web/web_server.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/printable.h"
#include "common/run/cancellation.h"
#include "common/whole_number.h"
#include "explore/gated/gated_replay.h"
#include "explore/observe/observe.h"
#include "explore/replay/replay.h"
#include "explore/report/json_report.h"
#include "explore/search/explorer.h"
#include "explore/simulation/refusal.h"
#include "explore/web/http/query.h"
#include "explore/web/page.h"
#include "explore/workers/worker_file.h"

using common::readWholeNumber;
using common::seedFromClock;
using race_gated::replayOnRealThreads;
using race_http::errorResponse;
using race_http::HttpServer;
using race_http::Query;
using race_http::Request;
using race_http::Response;
using race_lessons::Lesson;
using race_lessons::LessonPlan;
using race_lessons::makeLesson;
using race_model::Choices;
using race_observe::observe;
using race_observe::ObserveOptions;
using race_replay::Replay;
using race_replay::replay;
using race_replay::replayWritten;
using race_report::catalogueJson;
using race_report::Json;
using race_report::jsonText;
using race_report::observationJson;
using race_report::replayJson;
using race_report::sourceJson;
using race_search::Exploration;
using race_search::explore;
using race_search::ExploreOptions;
using race_search::ExploreProgress;
using race_simulation::Refusal;
using race_worker_build::RealProgram;
using race_worker_build::WorkerFile;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;
using run_program::Cancellation;

namespace race_web {

namespace {

// A numeric address, because listenOn reads it with inet_pton, which takes no names. Being
// loopback, it can be reached only from this machine.
char const host[] = "127.0.0.1";
// The cap on one request's runs, since an observation holds a worker thread until it ends.
const int mostObservedRuns = 1000;

// Leaves contentType at Response's default; pageRoute sets its own.
Response json(std::string body) {
  Response response;
  response.body = std::move(body);
  return response;
}

// The file a lesson was explored from, as it stood then: a learner who edits and saves it
// gets it explored again.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t changed = 0;  // nanoseconds
  bool operator==(FileStamp const& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changed == other.changed;
  }
};

FileStamp stampOf(std::string const& path) {
  FileStamp stamp;
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    stamp = FileStamp{status.st_dev, status.st_ino, status.st_size,
                      std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
  }
  return stamp;
}

// A lesson with the answers about it, made once for each version of its file. A lesson
// explored again after its file changed holds the program it was built into; a request keeps
// the version it began with until it ends.
struct ServedLesson {
  Lesson lesson;
  std::string catalogueText;
  std::string sourceText;
  FileStamp stamp;
  int exploredAgain = 0;  // the times its file changed and it was explored again
  std::shared_ptr<WorkerProgram const> program;
};

std::shared_ptr<ServedLesson const> servedLesson(Lesson lesson, int exploredAgain,
                                                 std::shared_ptr<WorkerProgram const> program) {
  auto served = std::make_shared<ServedLesson>();
  if (lesson.pending) {
    served->lesson = std::move(lesson);
    return served;
  }
  WorkerFile const& file = lesson.program->file();
  if (lesson.refused.empty()) {
    Json catalogue = catalogueJson(lesson.exploration, file);
    if (exploredAgain > 0) {
      catalogue["explored_again"] = exploredAgain;
    }
    served->catalogueText = jsonText(catalogue);
    served->sourceText = jsonText(sourceJson(file));
  }
  served->stamp = stampOf(file.path);
  served->exploredAgain = exploredAgain;
  served->program = std::move(program);
  served->lesson = std::move(lesson);
  return served;
}

std::vector<std::shared_ptr<ServedLesson const>> servedLessons(std::vector<Lesson> lessons) {
  std::vector<std::shared_ptr<ServedLesson const>> served;
  for (Lesson& lesson : lessons) {
    served.push_back(servedLesson(std::move(lesson), 0, nullptr));
  }
  return served;
}

std::string lessonsText(std::vector<Lesson> const& lessons) {
  Json list = Json::array();
  for (Lesson const& lesson : lessons) {
    Json entry = {{"id", lesson.id}, {"title", lesson.title}};
    if (!lesson.refused.empty()) {
      entry["refused"] = lesson.refused;
    }
    if (lesson.pending) {
      entry["exploring"] = true;
    }
    list.push_back(entry);
  }
  return jsonText(list);
}

std::vector<Lesson> withPlans(std::vector<Lesson> lessons, std::vector<LessonPlan> const& plans) {
  for (LessonPlan const& plan : plans) {
    Lesson lesson;
    lesson.id = plan.id;
    lesson.title = plan.title;
    lesson.pending = true;
    lessons.push_back(std::move(lesson));
  }
  return lessons;
}

// How far the lesson being made has come.
struct Making {
  std::string id;         // the lesson's; empty when none is being made
  bool building = false;  // its file is being built; once built, explored
  ExploreProgress progress{0, 0, 0, 0};
  std::chrono::steady_clock::time_point since;
};

}  // namespace

struct WebServer::State {
  using Answer = Response (State::*)(Query const&, ServedLesson const&);
  // `path` is matched whole, `parameters` are the names handed to Query::read, and `api` marks the
  // routes that must pass fromThePage.
  struct Route {
    char const* path;
    std::vector<std::string> parameters;
    bool api;
    Answer answer;
  };

  ServeOptions options;
  std::vector<LessonPlan> const plans;  // the lessons the server makes itself
  // The page's own policy, and that no other page may frame it: a browser reads
  // frame-ancestors only from a header, never from a <meta>.
  std::string const pageHeaderPolicy = pagePolicy() + "; frame-ancestors 'none'";
  mutable std::mutex lessonsMutex;
  std::vector<std::shared_ptr<ServedLesson const>> lessons;  // under lessonsMutex
  std::string page;                                          // under lessonsMutex
  std::string lessonList;                                    // under lessonsMutex
  Making making;                                             // under lessonsMutex
  std::atomic<bool> stopMaking{false};
  std::thread maker;
  std::mutex exploringAgain;  // one lesson at a time
  Cancellation stopping;
  std::atomic<bool> observing{false};
  std::vector<Route> const routes = {
      {"/", {}, false, &State::pageRoute},
      {"/api/lessons", {}, true, &State::lessonsRoute},
      {"/api/catalogue", {"lesson"}, true, &State::catalogueRoute},
      {"/api/source", {"lesson"}, true, &State::sourceRoute},
      {"/api/replay", {"lesson", "schedule", "threads"}, true, &State::replayRoute},
      {"/api/observe", {"lesson", "runs", "noise", "seed"}, true, &State::observeRoute}};
  HttpServer server;

  State(std::vector<Lesson> const& given, std::vector<LessonPlan> toMake, ServeOptions serveOptions)
      : options(std::move(serveOptions)),
        plans(std::move(toMake)),
        lessons(servedLessons(withPlans(given, plans))),
        server([this](Request const& request) { return handle(request); }, options.limits,
               [this] { prepareThread(); }) {
    if (lessons.empty()) {
      throw std::invalid_argument("a server of no lesson");
    }
    describeLessons();
    if (!options.realProgram) {
      options.realProgram = [](Lesson const& lesson, RealProgram which) {
        return lesson.program->realProgram(which);
      };
    }
  }

  // Each thread that answers makes its simulation of the first lesson before serving: making
  // one loads a copy of the library and maps fiber stacks, which a learner's first step would
  // otherwise wait for.
  void prepareThread() {
    std::shared_ptr<ServedLesson const> first;
    {
      std::lock_guard<std::mutex> const lock(lessonsMutex);
      first = lessons.front();
    }
    if (!first->lesson.pending && first->lesson.refused.empty()) {
      try {
        replay(*first->lesson.program, Choices());
      } catch (std::exception const&) {
        // The request that meets the same fault answers with it.
      }
    }
  }

  ~State() {
    stopMaking = true;
    if (maker.joinable()) {
      maker.join();
    }
  }

  // The page and the list of lessons as the lessons stand now; under lessonsMutex.
  void describeLessons() {
    std::vector<Lesson> now;
    for (std::shared_ptr<ServedLesson const> const& served : lessons) {
      now.push_back(served->lesson);
    }
    page = servedPage(now, options.restart);
    lessonList = lessonsText(now);
  }

  void put(std::shared_ptr<ServedLesson const> const& made) {
    std::lock_guard<std::mutex> const lock(lessonsMutex);
    for (std::shared_ptr<ServedLesson const>& entry : lessons) {
      if (entry->lesson.id == made->lesson.id) {
        entry = made;
      }
    }
    describeLessons();
  }

  void startMaking() {
    if (!plans.empty() && !maker.joinable()) {
      maker = std::thread([this] { makeLessons(); });
    }
  }

  // Builds and explores each planned lesson in turn, until all are made or the server stops.
  void makeLessons() {
    for (LessonPlan const& plan : plans) {
      if (stopMaking) {
        return;
      }
      {
        std::lock_guard<std::mutex> const lock(lessonsMutex);
        making = Making{
            plan.id, plan.program == nullptr, {0, 0, 0, 0}, std::chrono::steady_clock::now()};
      }
      ExploreOptions exploreOptions = options.exploring;
      exploreOptions.stop = &stopMaking;
      exploreOptions.onProgress = [this](ExploreProgress const& progress) {
        std::lock_guard<std::mutex> const lock(lessonsMutex);
        making.building = false;
        making.progress = progress;
      };
      std::shared_ptr<WorkerProgram const> built;
      Lesson lesson;
      try {
        lesson = makeLesson(plan, built, [&](WorkerProgram const& program) {
          {
            std::lock_guard<std::mutex> const lock(lessonsMutex);
            making.building = false;
          }
          return options.explore(program, exploreOptions);
        });
      } catch (std::exception const& failure) {
        // Whatever else went wrong is said where the lesson is asked for, as a refusal is.
        lesson = Lesson();
        lesson.id = plan.id;
        lesson.title = plan.title;
        lesson.program = plan.program != nullptr ? plan.program : built.get();
        lesson.refused = failure.what();
      }
      if (stopMaking || lesson.program == nullptr) {
        return;  // a lesson left half made is not served
      }
      put(servedLesson(std::move(lesson), 0, std::move(built)));
    }
    std::lock_guard<std::mutex> const lock(lessonsMutex);
    making = Making();
  }

  // The answer about a lesson not made yet: how far its making has come.
  Response notMadeYet(std::string const& id) const {
    Json progress = {{"building", true}};
    {
      std::lock_guard<std::mutex> const lock(lessonsMutex);
      if (making.id == id) {
        progress = {{"building", making.building},
                    {"states", making.progress.states},
                    {"bound", making.progress.bound},
                    {"complete_up_to_preemptions", making.progress.bound - 1},
                    {"seconds",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - making.since)
                         .count()}};
      }
    }
    Response response;
    response.status = 503;
    response.body = jsonText(Json{
        {"error", "the lesson " + id + " is still being " +
                      (progress.at("building") ? "built" : "explored") + ": ask again in a moment"},
        {"exploring", progress}});
    response.headers.emplace_back("Retry-After", "1");
    return response;
  }

  Response handle(Request const& request) {
    std::string asked;
    if (request.count("host", &asked) != 1) {
      return errorResponse(400, "a request must name its Host once");
    }
    if (request.count("sec-fetch-site") > 1) {
      return errorResponse(400, "a request may give Sec-Fetch-Site once at most");
    }
    if (!forThisServer(asked)) {
      return errorResponse(403, "this server answers only requests to its own address");
    }
    if (request.method != "GET" && request.method != "HEAD") {
      Response refused = errorResponse(405, "only GET is served here, not " + request.method);
      refused.headers.emplace_back("Allow", "GET, HEAD");
      return refused;
    }
    for (Route const& route : routes) {
      if (request.path == route.path) {
        return answer(route, request);
      }
    }
    return errorResponse(404, "nothing is served at " + request.path);
  }

  // A page elsewhere on the web could reach this server through a name of its own that
  // resolves to 127.0.0.1; only requests made to this server by its own address are served.
  bool forThisServer(std::string const& asked) const {
    std::string const suffix = ":" + std::to_string(server.port());
    return asked == host + suffix || asked == "localhost" + suffix;
  }

  // A page elsewhere can make the browser send a plain GET here, but not one with a header
  // of this server's own: that needs a preflight request, which is refused (405).
  static bool fromThePage(Request const& request) {
    // Clients that send no Sec-Fetch-Site are judged by the race-explore header alone. When it is
    // sent, "cross-site" and even "none" are refused. The value of race-explore is not looked at,
    // only that it comes once.
    std::string site;
    bool const marked = request.count("sec-fetch-site", &site) > 0;
    return request.count("race-explore") == 1 && (!marked || site == "same-origin");
  }

  Response answer(Route const& route, Request const& request) {
    if (route.api && !fromThePage(request)) {
      return errorResponse(403, std::string("the API answers only race-explore's own page (it "
                                            "sends the header ") +
                                    pageHeader + ")");
    }
    Query query;
    std::string error;
    if (!query.read(request.query, route.parameters, error)) {
      return errorResponse(400, error);
    }
    std::shared_ptr<ServedLesson const> const lesson = currentLesson(query);
    if (lesson == nullptr) {
      return errorResponse(400, "there is no lesson \"" + query.value("lesson") +
                                    "\": the lessons are " + lessonIds());
    }
    // A refused lesson has nothing to explore, replay or run: each question about it is
    // answered with why.
    bool const aboutTheLesson = route.api && route.answer != &State::lessonsRoute;
    if (aboutTheLesson && lesson->lesson.pending) {
      return notMadeYet(lesson->lesson.id);
    }
    if (aboutTheLesson && !lesson->lesson.refused.empty()) {
      return errorResponse(400, "race-explore refused " + lesson->lesson.program->file().name +
                                    ": " + lesson->lesson.refused);
    }
    return (this->*route.answer)(query, *lesson);
  }

  // The lesson the query names, the first when it names none; null for one there is not.
  std::shared_ptr<ServedLesson const> lessonAsked(Query const& query) const {
    std::lock_guard<std::mutex> const lock(lessonsMutex);
    if (!query.has("lesson")) {
      return lessons.front();
    }
    for (std::shared_ptr<ServedLesson const> const& served : lessons) {
      if (served->lesson.id == query.value("lesson")) {
        return served;
      }
    }
    return nullptr;
  }

  // The lesson asked for, explored again first where its file changed since.
  std::shared_ptr<ServedLesson const> currentLesson(Query const& query) {
    std::shared_ptr<ServedLesson const> served = lessonAsked(query);
    bool const made = served != nullptr && !served->lesson.pending;
    std::string const path = made ? served->lesson.program->file().path : "";
    if (path.empty() || stampOf(path) == served->stamp) {
      return served;
    }
    std::lock_guard<std::mutex> const one(exploringAgain);
    served = lessonAsked(query);  // another request may have explored it again meanwhile
    if (stampOf(path) == served->stamp) {
      return served;
    }
    Lesson lesson = served->lesson;
    std::shared_ptr<WorkerProgram const> program = served->program;
    lesson.refused.clear();
    lesson.exploration = Exploration();
    try {
      program = std::make_shared<WorkerProgram const>(workerFileAt(path));
      lesson.program = program.get();
      lesson.exploration = explore(*program, options.exploring);
    } catch (Refusal const& refusal) {
      lesson.refused = refusal.what();
    }
    std::shared_ptr<ServedLesson const> const again =
        servedLesson(std::move(lesson), served->exploredAgain + 1, std::move(program));
    std::lock_guard<std::mutex> const lock(lessonsMutex);
    for (std::shared_ptr<ServedLesson const>& entry : lessons) {
      if (entry->lesson.id == again->lesson.id) {
        entry = again;
      }
    }
    describeLessons();
    return again;
  }

  std::string lessonIds() const {
    std::lock_guard<std::mutex> const lock(lessonsMutex);
    std::string ids;
    for (std::shared_ptr<ServedLesson const> const& served : lessons) {
      ids += (ids.empty() ? "" : ", ") + served->lesson.id;
    }
    return ids;
  }

  Response pageRoute(Query const&, ServedLesson const&) {
    Response response;
    response.contentType = "text/html; charset=utf-8";
    {
      std::lock_guard<std::mutex> const lock(lessonsMutex);
      response.body = page;
    }
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Content-Security-Policy", pageHeaderPolicy);
    return response;
  }

  Response lessonsRoute(Query const&, ServedLesson const&) {
    std::lock_guard<std::mutex> const lock(lessonsMutex);
    return json(lessonList);
  }

  Response catalogueRoute(Query const&, ServedLesson const& served) {
    return json(served.catalogueText);
  }

  Response sourceRoute(Query const&, ServedLesson const& served) { return json(served.sourceText); }

  Response replayRoute(Query const& query, ServedLesson const& served) {
    std::string const threads = query.value("threads", "simulated");
    if (!query.has("schedule") || (threads != "simulated" && threads != "real")) {
      return errorResponse(400,
                           "give the schedule: /api/replay?schedule=S[&threads=real][&lesson=ID]");
    }
    std::string const schedule = query.value("schedule");
    Lesson const& lesson = served.lesson;
    Replay result;
    std::string error;
    // replayWritten is not given this flag, so its failures are answered 400; only
    // replayOnRealThreads can clear it, which makes the answer 500.
    bool usageError = true;
    bool const replayed =
        threads == "real"
            ? replayOnRealThreads(*lesson.program, options.realProgram(lesson, RealProgram::gated),
                                  schedule, result, error, usageError)
            : replayWritten(*lesson.program, schedule, result, error);
    if (!replayed) {
      return errorResponse(usageError ? 400 : 500, error);
    }
    return json(replayJson(result));
  }

  Response observeRoute(Query const& query, ServedLesson const& served) {
    ObserveOptions observeOptions;
    std::string const problem = readObserveOptions(query, observeOptions);
    if (!problem.empty()) {
      return errorResponse(400, problem);
    }
    // Taken before the real program is built: a build takes seconds, and a second
    // observation must not start one meanwhile.
    if (observing.exchange(true)) {
      Response busy = errorResponse(429,
                                    "an observation is running already: ask again when it "
                                    "has ended");
      busy.headers.emplace_back("Retry-After", "5");
      return busy;
    }
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } const done{observing};
    Lesson const& lesson = served.lesson;
    observeOptions.program =
        options.realProgram(lesson, observeOptions.noise ? RealProgram::noisy : RealProgram::demo);
    observeOptions.catalogue = &lesson.exploration;
    observeOptions.cancellation = &stopping;
    return json(jsonText(observationJson(observe(observeOptions), served.lesson.exploration)));
  }

  // What the query asks of an observation, but the program and its catalogue; the reason,
  // when it asks what cannot be.
  std::string readObserveOptions(Query const& query, ObserveOptions& observeOptions) const {
    std::string const noise = query.value("noise", "0");
    std::uint64_t runs = 0;
    if (!readWholeNumber(query.value("runs"), 1, mostObservedRuns, runs)) {
      return "runs must be a whole number from 1 to " + std::to_string(mostObservedRuns);
    }
    if (noise != "0" && noise != "1") {
      return "noise must be 0 or 1";
    }
    observeOptions.firstSeed = seedFromClock();
    if (query.has("seed") &&
        !readWholeNumber(query.value("seed"), 0, 999999999, observeOptions.firstSeed)) {
      return "seed must be a whole number from 0 to 999999999";
    }
    observeOptions.runs = static_cast<int>(runs);
    observeOptions.timeout = options.observeTimeout;
    observeOptions.noise = noise == "1";
    return "";
  }
};

WebServer::WebServer(std::vector<Lesson> lessons, ServeOptions options)
    : state_(new State(std::move(lessons), {}, std::move(options))) {}

WebServer::WebServer(std::vector<Lesson> lessons, std::vector<LessonPlan> toMake,
                     ServeOptions options)
    : state_(new State(std::move(lessons), std::move(toMake), std::move(options))) {}

WebServer::~WebServer() = default;

bool WebServer::bind(std::string& error) {
  int const asked = state_->options.port;
  if (!state_->server.bind(host, asked, error)) {
    // For port 8080 the hint about --port follows the address; for port 0 it is left out, as no
    // particular port was asked for.
    error = "cannot listen on " + std::string(host) + ":" + std::to_string(asked) +
            (asked == 0 ? "" : " (is the port in use? choose another with --port)");
    return false;
  }
  return true;
}

int WebServer::port() const { return state_->server.port(); }

void WebServer::serve() {
  state_->startMaking();
  state_->server.serve();
}

void WebServer::stop() {
  state_->stopMaking = true;
  state_->stopping.cancel();
  state_->server.stop();
}

}  // namespace race_web
