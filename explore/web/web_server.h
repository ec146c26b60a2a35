// race-explore --serve: the page and its API over HTTP, on 127.0.0.1 only.
//   GET /                  the page
//   GET /api/catalogue     the full exploration, as --json prints it
//   GET /api/source        the workers' source and the line of each kind of step
//   GET /api/replay?schedule=S    what --replay S --json prints; with &threads=real, what
//                                 --replay S --real --json prints
//   GET /api/observe?runs=N       real runs of race-demo, as --observe N --json prints them;
//                                 with &noise=1 (and &seed=S), --observe N --noise
//                                 (--seed S) --json; one observation at a time
// The API answers only requests that carry the header "Race-Explore" (which the page sends
// and a page elsewhere cannot send without asking first, and the server never agrees) and
// that the browser does not mark as sent from another site. A malformed request gets 400
// with {"error": "..."}, an unknown path 404, a method other than GET 405, a request for
// another host or from elsewhere than the page 403, and a second observation at once 429.
#ifndef RACE_EXPLORE_WEB_SERVER_H
#define RACE_EXPLORE_WEB_SERVER_H

#include <chrono>
#include <memory>
#include <string>
#include <functional>

#include "explorer.h"
#include "http_server.h"

struct ServeOptions {
  int port = 8737;  // 0: any free port
  // Where the real programs built from the worker file lie: race-demo that real runs run,
  // race-demo-noisy for real runs with noise, race-demo-gated for replays on real threads.
  std::function<std::string(RealProgram)> realProgram;
  std::chrono::milliseconds observeTimeout{10000};  // for each real run
  ServerLimits limits;                              // the tests make them small
};

// The header that shows an API request comes from the page itself.
char const* const pageHeader = "Race-Explore";

class WebServer {
 public:
  WebServer(WorkerProgram const& program, Exploration catalogue, ServeOptions options);
  ~WebServer();
  WebServer(WebServer const&) = delete;
  WebServer& operator=(WebServer const&) = delete;

  // Takes the port on 127.0.0.1; false, with the reason in `error`, when it cannot.
  bool bind(std::string& error);
  int port() const;
  // Serves until stop() is called.
  void serve();
  // From any thread or a signal handler: ends the observation in progress, with its runs
  // and all they started, and then the serving.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif
