// One epoll thread owns every connection: it accepts, reads each request's head as bytes
// come, hands each whole request to the worker pool, and writes the answers back as the
// workers post them. A connection has at most one request with the workers at a time, so
// the answers to pipelined requests go out in the order asked. Time limits are kept as one
// deadline for each connection, of the phase it is in.
#include "explore/web/http/server/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "explore/web/http/server/answer_box.h"
#include "explore/web/http/server/connection.h"
#include "explore/web/http/server/listening_socket.h"
#include "explore/web/http/server/worker_pool.h"

namespace race_http {

namespace {

std::size_t const readChunk = 16384;
// A pipelined request waits while this much of the answers before it is still unsent.
std::size_t const mostUnsent = 65536;
// After the last answer on a connection that closes, what the client still sends is read
// and dropped this long, so that the answer is not lost to a reset.
std::chrono::milliseconds const lingerTime{1000};

// Event ids of what is not a connection; connections count up from firstConnection.
std::uint64_t const listenerId = 0;
std::uint64_t const answersId = 1;
std::uint64_t const stopId = 2;
std::uint64_t const firstConnection = 3;

unsigned workerCount(unsigned asked) {
  if (asked != 0) {
    return asked;
  }
  return std::min(16u, std::max(2u, std::thread::hardware_concurrency()));
}

std::string seconds(std::chrono::milliseconds time) {
  return std::to_string(time.count() / 1000) + "." + std::to_string(time.count() % 1000 / 100) +
         " s";
}

}  // namespace

struct HttpServer::Loop {
  Handler handler;
  ServerLimits limits;
  int listener = -1;
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  int stopAsked = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int port = 0;
  std::unordered_map<std::uint64_t, Connection> connections;
  std::uint64_t nextId = firstConnection;
  WorkerPool* pool = nullptr;
  AnswerBox answers;

  std::function<void()> prepareThread;

  Loop(Handler h, ServerLimits l, std::function<void()> prepare)
      : handler(std::move(h)), limits(l), prepareThread(std::move(prepare)) {
    if (epoll < 0 || stopAsked < 0) {
      throw std::runtime_error(std::string("cannot set up the server: ") + std::strerror(errno));
    }
  }
  ~Loop() {
    for (int fd : {listener, epoll, stopAsked}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  void watch(int fd, std::uint64_t id, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  }

  void run() {
    WorkerPool workers(workerCount(limits.workers), prepareThread);
    pool = &workers;
    watch(listener, listenerId, EPOLLIN);
    watch(answers.descriptor(), answersId, EPOLLIN);
    watch(stopAsked, stopId, EPOLLIN);
    epoll_event events[64];
    for (bool stopping = false; !stopping;) {
      int const ready = epoll_wait(epoll, events, 64, millisecondsToNextDeadline());
      for (int i = 0; i < ready && !stopping; ++i) {
        std::uint64_t const id = events[i].data.u64;
        if (id == stopId) {
          stopping = true;
        } else if (id == listenerId) {
          acceptAll();
        } else if (id == answersId) {
          deliverAnswers();
        } else {
          onEvent(id, events[i].events);
        }
      }
      expireDeadlines();
    }
    for (auto& entry : connections) {
      close(entry.second.fd);
    }
    connections.clear();
    close(listener);
    listener = -1;
  }  // the pool lets the handlers that run return and drops the rest

  // ---- connections ----

  void acceptAll() {
    for (;;) {
      int const fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        return;  // EAGAIN, or out of descriptors until a connection closes
      }
      if (connections.size() >= limits.mostConnections && !makeRoom()) {
        refuseFull(fd);
        continue;
      }
      int yes = 1;  // an answer goes out in one write, but a client's request need not
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::uint64_t const id = nextId++;
      Connection& connection = connections[id];
      connection.fd = fd;
      connection.deadline = Clock::now() + limits.requestTime;
      connection.events = EPOLLIN | EPOLLRDHUP;
      watch(fd, id, connection.events);
    }
  }

  // Closes the connection that has waited longest with nothing asked, or failing that the
  // one that has been slowest to send its request; false when every one is being answered.
  bool makeRoom() {
    auto chosen = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      Connection const& c = it->second;
      bool const better = chosen == connections.end() || (c.idle && !chosen->second.idle) ||
                          (c.idle == chosen->second.idle && c.deadline < chosen->second.deadline);
      if ((c.idle || c.receiving()) && !c.pending() && better) {
        chosen = it;
      }
    }
    if (chosen == connections.end()) {
      return false;
    }
    drop(chosen->first);
    return true;
  }

  void refuseFull(int fd) {
    Response full = errorResponse(503, "the server is answering as many clients as it can");
    full.close = true;
    std::string const text = serialize(full, false);
    ssize_t const written = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    static_cast<void>(written);  // a best effort: the client is refused either way
    close(fd);
  }

  void drop(std::uint64_t id) {
    auto const found = connections.find(id);
    if (found != connections.end()) {
      epoll_ctl(epoll, EPOLL_CTL_DEL, found->second.fd, nullptr);
      close(found->second.fd);
      connections.erase(found);
    }
  }

  void onEvent(std::uint64_t id, std::uint32_t events) {
    auto const found = connections.find(id);
    if (found == connections.end()) {
      return;
    }
    Connection& c = found->second;
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
      receive(c);
    }
    if ((events & EPOLLOUT) != 0) {
      flush(c);
    }
    if ((events & EPOLLERR) != 0) {
      c.dead = true;
    }
    settle(id, c);
  }

  void receive(Connection& c) {
    char buffer[readChunk];
    ssize_t const n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (c.draining) {
        return;
      }
      if (c.idle) {
        c.idle = false;
        c.deadline = Clock::now() + limits.requestTime;
      }
      c.received.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      c.peerClosed = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      c.dead = true;
    }
  }

  // Takes the next request when it may, closes what is done, and watches for what is next.
  void settle(std::uint64_t id, Connection& c) {
    if (!c.dead && !c.draining && !c.busy && !c.closeWhenSent &&
        c.unsent.size() - c.sent < mostUnsent) {
      takeNextRequest(id, c);
    }
    if (!c.dead && !c.pending()) {
      if (c.closeWhenSent && !c.draining) {
        startDraining(c);
      } else if (c.peerClosed && (c.draining || (!c.busy && c.received.empty()))) {
        c.dead = true;
      }
    }
    if (c.dead) {
      drop(id);
      return;
    }
    std::uint32_t wanted = c.pending() ? std::uint32_t{EPOLLOUT} : 0;
    if (!c.peerClosed && (c.draining || c.received.size() <= limits.head.mostBytes)) {
      wanted |= EPOLLIN | EPOLLRDHUP;
    }
    if (wanted != c.events) {
      c.events = wanted;
      epoll_event event{};
      event.events = wanted;
      event.data.u64 = id;
      epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
    }
  }

  void takeNextRequest(std::uint64_t id, Connection& c) {
    HeadRead read = readHead(c.received, limits.head);
    if (read.state == HeadRead::complete) {
      c.received.erase(0, read.consumed);
      dispatch(id, c, std::move(read.request));
    } else if (read.state == HeadRead::refused) {
      refuse(c, read.refusal);
    } else if (c.peerClosed && !c.received.empty()) {
      refuse(c, errorResponse(400, "the request ended before its headers did"));
    }
  }

  // The connection closes after the refusal, and what it had sent is released at once.
  void refuse(Connection& c, Response refusal) {
    c.received.clear();
    c.received.shrink_to_fit();
    refusal.close = true;
    queue(c, refusal, false);
    flush(c);
  }

  void queue(Connection& c, Response const& response, bool head) {
    if (!c.pending()) {
      c.sendDeadline = Clock::now() + limits.idleTime;
    }
    c.unsent += serialize(response, head);
    c.closeWhenSent = c.closeWhenSent || response.close;
  }

  void flush(Connection& c) {
    while (c.pending()) {
      ssize_t const n =
          send(c.fd, c.unsent.data() + c.sent, c.unsent.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        c.sendDeadline = Clock::now() + limits.idleTime;
      } else if (n < 0 && errno == EAGAIN) {
        return;
      } else if (n < 0 && errno != EINTR) {
        c.dead = true;
        return;
      }
    }
    c.unsent.clear();
    c.sent = 0;
  }

  void startDraining(Connection& c) {
    shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.deadline = Clock::now() + lingerTime;
    c.received.clear();
    c.received.shrink_to_fit();
  }

  // ---- deadlines ----

  int millisecondsToNextDeadline() const {
    bool any = false;
    Clock::time_point first{};
    for (auto const& entry : connections) {
      Clock::time_point when;
      if (entry.second.nextDeadline(when) && (!any || when < first)) {
        first = when;
        any = true;
      }
    }
    if (!any) {
      return -1;
    }
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
    return static_cast<int>(std::min<long>(std::max<long>(0, left.count() + 1), 60000));
  }

  void expireDeadlines() {
    auto const now = Clock::now();
    std::vector<std::uint64_t> expired;
    for (auto const& entry : connections) {
      Clock::time_point when;
      if (entry.second.nextDeadline(when) && when <= now) {
        expired.push_back(entry.first);
      }
    }
    for (std::uint64_t id : expired) {
      Connection& c = connections.at(id);
      if (c.receiving() && !c.pending()) {
        refuse(c, errorResponse(408, "the request did not arrive whole within " +
                                         seconds(limits.requestTime)));
        c.sendDeadline = now + limits.requestTime;
      } else {
        c.dead = true;
      }
      settle(id, c);
    }
  }

  // ---- the workers ----

  void dispatch(std::uint64_t id, Connection& c, Request request) {
    c.busy = true;
    pool->submit([this, id, request = std::move(request)] {
      Response response = answer(request);
      response.close = response.close || !request.keepAlive || request.hasBody;
      answers.post(Answer{id, std::move(response), request.method == "HEAD"});
    });
  }

  Response answer(Request const& request) const {
    try {
      return handler(request);
    } catch (std::bad_alloc const&) {
      return errorResponse(500, "out of memory");
    } catch (std::exception const& failure) {
      return errorResponse(500, failure.what());
    }
  }

  void deliverAnswers() {
    for (Answer& answer : answers.take()) {
      auto const found = connections.find(answer.connection);
      if (found == connections.end()) {
        continue;  // the client went away while it was being answered
      }
      Connection& c = found->second;
      c.busy = false;
      queue(c, answer.response, answer.head);
      c.idle = c.received.empty();
      c.deadline = Clock::now() + (c.idle ? limits.idleTime : limits.requestTime);
      flush(c);
      settle(answer.connection, c);
    }
  }
};

HttpServer::HttpServer(Handler handler, ServerLimits limits, std::function<void()> prepareThread)
    : loop_(new Loop(std::move(handler), limits, std::move(prepareThread))) {}

HttpServer::~HttpServer() = default;

bool HttpServer::bind(std::string const& host, int port, std::string& error) {
  loop_->listener = listenOn(host, port, loop_->port, error);
  return loop_->listener >= 0;
}

int HttpServer::port() const { return loop_->port; }

void HttpServer::serve() { loop_->run(); }

void HttpServer::stop() {
  std::uint64_t const one = 1;
  ssize_t const written = write(loop_->stopAsked, &one, sizeof one);
  static_cast<void>(written);
}

}  // namespace race_http
