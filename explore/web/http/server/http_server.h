// A small HTTP/1.1 server: one thread accepts connections and reads and writes them all
// without blocking, each whole request is handed to a pool of workers, and the answers to
// pipelined requests go back in order. A request must arrive whole within a time limit,
// within limits on its headers, or it is refused; connections with nothing asked are held
// without a thread and closed first when the server is full.
#ifndef RACE_EXPLORE_HTTP_SERVER_H
#define RACE_EXPLORE_HTTP_SERVER_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "explore/web/http/message.h"
#include "explore/web/http/request_reader.h"

namespace race_http {

struct ServerLimits {
  HeadLimits head;
  // From a connection's start, or from the first byte of each later request, to its end.
  std::chrono::milliseconds requestTime{5000};
  // How long a connection may wait with nothing asked, and a client not read its answer.
  std::chrono::milliseconds idleTime{60000};
  std::size_t mostConnections = 256;
  unsigned workers = 0;  // 0: one for each core, from 2 to 16
};

class HttpServer {
 public:
  using Handler = std::function<Response(Request const&)>;

  // `prepareThread`, if given, runs on each of the threads that answer requests before the
  // server takes its first connection.
  HttpServer(Handler handler, ServerLimits limits, std::function<void()> prepareThread = {});
  ~HttpServer();
  HttpServer(HttpServer const&) = delete;
  HttpServer& operator=(HttpServer const&) = delete;

  // Takes the address; false, with the reason in `error`, when it cannot. Port 0: any.
  bool bind(std::string const& host, int port, std::string& error);
  int port() const;
  // Serves until stop(): then it stops accepting, closes every connection, lets the
  // handlers that are running return, and returns.
  void serve();
  // From any thread, or a signal handler; before serve() too.
  void stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace race_http

#endif
