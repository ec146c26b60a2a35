// Reads one request's head (its request line and headers) from the bytes a connection has
// received, strictly and within limits: a head that is malformed or too large is refused
// with the status to answer, before more of it is read.
#ifndef RACE_EXPLORE_HTTP_REQUEST_READER_H
#define RACE_EXPLORE_HTTP_REQUEST_READER_H

#include <cstddef>
#include <string>

#include "explore/web/http/message.h"

namespace race_http {

struct HeadLimits {
  std::size_t mostBytes = 16384;  // the request line and headers together
  std::size_t mostHeaders = 64;
};

struct HeadRead {
  enum State { incomplete, complete, refused } state = incomplete;
  std::size_t consumed = 0;  // complete: the head's bytes, to be dropped from the buffer
  Request request;           // complete
  Response refusal;          // refused: to be sent before the connection closes
};

HeadRead readHead(std::string const& received, HeadLimits const& limits);

}  // namespace race_http

#endif
