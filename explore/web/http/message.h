// An HTTP/1.1 request as the server reads it and a response as a handler gives it, and the
// response as it goes on the wire.
#ifndef RACE_EXPLORE_HTTP_MESSAGE_H
#define RACE_EXPLORE_HTTP_MESSAGE_H

#include <string>
#include <utility>
#include <vector>

namespace race_http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;   // the target up to '?'
  std::string query;  // after '?', still encoded
  bool hadQuery = false;
  HeaderList headers;  // names in lower case, in the order sent
  bool keepAlive = true;
  bool hasBody = false;  // a body this server does not read, so the connection must close

  // How many times the header was given, and its last value.
  int count(std::string const& lowerName, std::string* value = nullptr) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  HeaderList headers;
  bool close = false;  // the connection closes once this is sent
};

// {"error": message}, with the status.
Response errorResponse(int status, std::string const& message);

// The status line, headers and, unless `head`, the body.
std::string serialize(Response const& response, bool head);

}  // namespace race_http

#endif
