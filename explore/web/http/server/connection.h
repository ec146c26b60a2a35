// One client's connection as the loop holds it: what it sent and what it is sent, the phase
// it is in, and the deadline of that phase.
#ifndef RACE_EXPLORE_HTTP_CONNECTION_H
#define RACE_EXPLORE_HTTP_CONNECTION_H

#include <chrono>
#include <cstdint>
#include <string>

namespace race_http {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  std::string received;
  std::string unsent;
  std::size_t sent = 0;     // of unsent
  bool busy = false;        // a request of it is with the workers
  bool idle = false;        // answered all it asked, and asked nothing more yet
  bool peerClosed = false;  // the client will send nothing more
  bool closeWhenSent = false;
  bool draining = false;           // shut down for writing; what comes is dropped
  bool dead = false;               // to be closed
  Clock::time_point deadline;      // of receiving, idling or draining
  Clock::time_point sendDeadline;  // of the unsent answer
  std::uint32_t events = 0;        // what epoll watches for

  bool pending() const { return sent < unsent.size(); }
  bool receiving() const { return !busy && !idle && !draining && !dead; }
  // The deadline of the phase it is in; false while the workers answer it.
  bool nextDeadline(Clock::time_point& when) const {
    if (pending() && !draining) {
      when = sendDeadline;
      return true;
    }
    when = deadline;
    return !busy;
  }
};

}  // namespace race_http

#endif
