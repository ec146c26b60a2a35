#include "web_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "gated_replay.h"
#include "json_report.h"
#include "observe.h"
#include "page.h"
#include "replay.h"
#include "whole_number.h"

namespace {

char const host[] = "127.0.0.1";
const int mostObservedRuns = 1000;

void sendJson(httplib::Response& response, std::string const& json, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(json, "application/json");
}

void sendError(httplib::Response& response, int status, std::string const& message) {
  sendJson(response, Json{{"error", message}}.dump(), status);
}

}  // namespace

struct WebServer::State {
  WorkerProgram const& program;
  Exploration catalogue;
  ServeOptions options;
  std::string page;
  std::string catalogueText;
  std::string sourceText;
  httplib::Server server;
  int port = 0;

  State(WorkerProgram const& workerProgram, Exploration exploration, ServeOptions serveOptions)
      : program(workerProgram),
        catalogue(std::move(exploration)),
        options(std::move(serveOptions)),
        page(servedPage(program, catalogue)),
        catalogueText(catalogueJson(catalogue, program.file()).dump()),
        sourceText(sourceJson(program.file()).dump()) {
    routes();
  }

  // A page elsewhere on the web could reach this server through a name of its own that
  // resolves to 127.0.0.1; only requests made to this server by its own address are served.
  bool forThisServer(httplib::Request const& request) const {
    std::string const asked = request.get_header_value("Host");
    std::string const suffix = ":" + std::to_string(port);
    return asked == host + suffix || asked == "localhost" + suffix;
  }

  void routes() {
    server.set_pre_routing_handler(
        [this](httplib::Request const& request, httplib::Response& response) {
          if (!forThisServer(request)) {
            sendError(response, 403, "this server answers only requests to its own address");
            return httplib::Server::HandlerResponse::Handled;
          }
          if (request.method != "GET" && request.method != "HEAD") {
            response.set_header("Allow", "GET, HEAD");
            sendError(response, 405, "only GET is served here, not " + request.method);
            return httplib::Server::HandlerResponse::Handled;
          }
          return httplib::Server::HandlerResponse::Unhandled;
        });
    server.Get("/", [this](httplib::Request const&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/api/catalogue", [this](httplib::Request const&, httplib::Response& response) {
      response.set_content(catalogueText, "application/json");
    });
    server.Get("/api/source", [this](httplib::Request const&, httplib::Response& response) {
      response.set_content(sourceText, "application/json");
    });
    server.Get("/api/replay", [this](httplib::Request const& request, httplib::Response& response) {
      replayRoute(request, response);
    });
    server.Get("/api/observe",
               [this](httplib::Request const& request, httplib::Response& response) {
                 observeRoute(request, response);
               });
    server.set_error_handler([](httplib::Request const& request, httplib::Response& response) {
      if (response.status == 404) {
        sendError(response, 404, "nothing is served at " + request.path);
      }
    });
    server.set_exception_handler(
        [](httplib::Request const&, httplib::Response& response, std::exception_ptr thrown) {
          std::string what = "the request could not be served";
          try {
            std::rethrow_exception(thrown);
          } catch (std::exception const& failure) {
            what = failure.what();
          } catch (...) {
          }
          sendError(response, 500, what);
        });
    // An answer goes out in two writes, its head and its body; with Nagle's algorithm the
    // second would wait for the client's delayed acknowledgement of the first.
    server.set_tcp_nodelay(true);
    // Without SO_REUSEPORT, the library's default: a port that is in use must be refused.
    server.set_socket_options([](int socket) {
      int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }

  void replayRoute(httplib::Request const& request, httplib::Response& response) {
    std::string const threads =
        request.has_param("threads") ? request.get_param_value("threads") : "simulated";
    if (!request.has_param("schedule") || (threads != "simulated" && threads != "real")) {
      sendError(response, 400, "give the schedule: /api/replay?schedule=S[&threads=real]");
      return;
    }
    std::string const schedule = request.get_param_value("schedule");
    Replay result;
    std::string error;
    bool usageError = true;
    bool const replayed =
        threads == "real" ? replayOnRealThreads(program, options.realProgram(RealProgram::gated),
                                                schedule, result, error, usageError)
                          : replayWritten(program, schedule, result, error);
    if (!replayed) {
      sendError(response, usageError ? 400 : 500, error);
      return;
    }
    sendJson(response, replayJson(result));
  }

  void observeRoute(httplib::Request const& request, httplib::Response& response) {
    ObserveOptions observeOptions;
    std::string const noise = request.get_param_value("noise");
    observeOptions.noise = noise == "1";
    observeOptions.program =
        options.realProgram(observeOptions.noise ? RealProgram::noisy : RealProgram::demo);
    observeOptions.catalogue = &catalogue;
    std::uint64_t runs = 0;
    bool const seedGiven = request.has_param("seed");
    std::string problem;
    if (!readWholeNumber(request.get_param_value("runs"), 1, mostObservedRuns, runs)) {
      problem = "runs must be a whole number from 1 to " + std::to_string(mostObservedRuns);
    } else if (!noise.empty() && noise != "0" && noise != "1") {
      problem = "noise must be 0 or 1";
    } else if (seedGiven && !readWholeNumber(request.get_param_value("seed"), 0, 999999999,
                                             observeOptions.firstSeed)) {
      problem = "seed must be a whole number from 0 to 999999999";
    }
    if (!problem.empty()) {
      sendError(response, 400, problem);
      return;
    }
    observeOptions.runs = static_cast<int>(runs);
    if (!seedGiven) {
      observeOptions.firstSeed = seedFromClock();
    }
    sendJson(response, observationJson(observe(observeOptions), catalogue).dump());
  }
};

WebServer::WebServer(WorkerProgram const& program, Exploration catalogue, ServeOptions options)
    : state_(new State(program, std::move(catalogue), std::move(options))) {}

WebServer::~WebServer() = default;

bool WebServer::bind(std::string& error) {
  httplib::Server& server = state_->server;
  int const asked = state_->options.port;
  if (asked == 0) {
    state_->port = server.bind_to_any_port(host);
  } else if (server.bind_to_port(host, asked)) {
    state_->port = asked;
  }
  if (state_->port <= 0) {
    error = "cannot listen on " + std::string(host) + ":" + std::to_string(asked) +
            (asked == 0 ? "" : " (is the port in use? choose another with --port)");
    return false;
  }
  return true;
}

int WebServer::port() const { return state_->port; }

void WebServer::serve() { state_->server.listen_after_bind(); }

void WebServer::stop() { state_->server.stop(); }
