// Responses on the wire: every one with its length, none compressed or in ranges, and none
// to be kept by a cache, since each answer is computed afresh for the page.
#include "explore/web/http/message.h"

#include "common/printable.h"

using common::printable;

namespace race_http {

namespace {

char const* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

// A JSON string of text made printable first: only the quote and the backslash remain.
std::string jsonString(std::string const& text) {
  std::string quoted = "\"";
  for (char c : printable(text)) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

int Request::count(std::string const& lowerName, std::string* value) const {
  int times = 0;
  for (auto const& header : headers) {
    if (header.first == lowerName) {
      ++times;
      if (value != nullptr) {
        *value = header.second;
      }
    }
  }
  return times;
}

Response errorResponse(int status, std::string const& message) {
  Response response;
  response.status = status;
  response.body = "{\"error\": " + jsonString(message) + "}";
  return response;
}

std::string serialize(Response const& response, bool head) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                     "\r\nContent-Type: " + response.contentType +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (auto const& header : response.headers) {
    text += header.first + ": " + header.second + "\r\n";
  }
  if (response.close) {
    text += "Connection: close\r\n";
  }
  text += "\r\n";
  if (!head) {
    text += response.body;
  }
  return text;
}

}  // namespace race_http
