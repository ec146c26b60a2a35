// race-explore --serve: the page and its API over HTTP, on 127.0.0.1 only. Every lesson is
// a worker file explored (lesson.h); lesson=ID names one, and without it the first is meant.
//   GET /                  the page, which no other page may frame
//   GET /api/lessons       [{"id": ..., "title": ...}], race-demo's own workers first; a
//                          lesson whose file race-explore refused has "refused": why, and
//                          every other question about it gets 400 with that reason; one
//                          still being built or explored has "exploring": true, and every
//                          other question about it gets 503 with the search's progress in
//                          "exploring": {"building", "states", "bound",
//                          "complete_up_to_preemptions", "seconds"}
//   GET /api/catalogue?lesson=ID  the full exploration, as --json prints it; a lesson whose
//                          file changed since is explored again first, and says how many
//                          times in "explored_again"
//   GET /api/source?lesson=ID     the worker file's name and lines
//   GET /api/replay?lesson=ID&schedule=S  what --replay S --json prints; with &threads=real,
//                                 what --replay S --real --json prints
//   GET /api/observe?lesson=ID&runs=N  real runs of the lesson's race-demo, as --observe N
//                                 --json prints them; with &noise=1 (and &seed=S),
//                                 --observe N --noise (--seed S) --json; one observation at
//                                 a time, whatever the lesson
// The API answers only requests that carry the header "Race-Explore" (which the page sends
// and a page elsewhere cannot send without asking first, and the server never agrees) and
// that the browser does not mark as sent from another site. A malformed request, or one for
// a lesson there is not, gets 400 with {"error": "..."}, an unknown path 404, a method other
// than GET 405, a request for another host or from elsewhere than the page 403, and a second
// observation at once 429.
#ifndef RACE_EXPLORE_WEB_SERVER_H
#define RACE_EXPLORE_WEB_SERVER_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "explore/lessons/course.h"
#include "explore/lessons/lesson.h"
#include "explore/search/explorer.h"
#include "explore/web/http/server/http_server.h"

namespace race_web {

struct ServeOptions {
  int port = 8737;  // 0: any free port
  // Where the real programs built from a lesson's worker file lie: race-demo that real runs
  // run, race-demo-noisy for real runs with noise, race-demo-gated for replays on real
  // threads. When not given, those the lesson's program builds.
  std::function<std::string(race_lessons::Lesson const&, race_worker_build::RealProgram)>
      realProgram;
  std::chrono::milliseconds observeTimeout{10000};  // for each real run
  race_http::ServerLimits limits;                   // the tests make them small
  // How to start this server again, for the page to say should it stop: the program, then
  // the options besides --serve and --port. Empty: the page names build/race-explore.
  std::vector<std::string> restart;
  // How the lessons the server makes itself are explored: threads and memory budget.
  race_search::ExploreOptions exploring;
  // What explores them, given `exploring` with the server's stop and progress added; tests
  // put a stand-in here to hold a search where they want it.
  std::function<race_search::Exploration(race_worker_build::WorkerProgram const&,
                                         race_search::ExploreOptions const&)>
      explore = [](race_worker_build::WorkerProgram const& program,
                   race_search::ExploreOptions const& given) {
        return race_search::explore(program, given);
      };
};

// The header that shows an API request comes from the page itself.
char const* const pageHeader = "Race-Explore";

class WebServer {
 public:
  // `lessons`: one at least; their programs must outlive the server.
  WebServer(std::vector<race_lessons::Lesson> lessons, ServeOptions options);
  // `lessons` ready, then `toMake`, which the server builds and explores itself, one at a
  // time in this order, once it serves: the page can be used meanwhile, and shows how far
  // each search has come. The programs of the plans that have one must outlive the server.
  WebServer(std::vector<race_lessons::Lesson> lessons, std::vector<race_lessons::LessonPlan> toMake,
            ServeOptions options);
  ~WebServer();
  WebServer(WebServer const&) = delete;
  WebServer& operator=(WebServer const&) = delete;

  // Takes the port on 127.0.0.1; false, with the reason in `error`, when it cannot.
  bool bind(std::string& error);
  int port() const;
  // Serves until stop() is called.
  void serve();
  // From any thread: ends the observation in progress, with its runs and all they started,
  // the lesson being built or explored, and then the serving.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace race_web

#endif
