// The grammar is HTTP/1.1's, without its leniencies: lines end with CRLF, the request line
// is METHOD SP /target SP HTTP/1.x, header names are tokens with no space before the colon,
// and no header is folded over lines. Bodies are not read: a request announcing one is
// answered and its connection closed.
#include "explore/web/http/request_reader.h"

#include <algorithm>
#include <cctype>

#include "common/trimmed.h"

using common::trimmed;

namespace race_http {

namespace {

// Turns the front of a connection's buffer into a HeadRead that is incomplete, complete or
// refused. readHead looks for the blank line that ends the head, then passes the request line,
// each header line and last the framing headers to a helper of their own. The framing comes last
// because a Connection header overrides the keepAlive that the version set. Nothing is kept
// between calls, so an incomplete head is scanned again from its start once more bytes have come.
bool isTokenCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

bool isToken(std::string const& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// Bytes from 0x80 up pass, which is why the test is on the unsigned value. A lone CR or LF inside
// a value fails, and an empty value passes.
bool isFieldValue(std::string const& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto const byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= ' ' && byte != 0x7f);
  });
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return text;
}

HeadRead refuse(int status, std::string const& message) {
  HeadRead read;
  read.state = HeadRead::refused;
  read.refusal = errorResponse(status, message);
  read.refusal.close = true;
  return read;
}

// METHOD SP origin-form SP HTTP/1.x; false, with the answer in `read`, otherwise.
bool readRequestLine(std::string const& line, Request& request, HeadRead& read) {
  std::size_t const first = line.find(' ');
  std::size_t const second = first == std::string::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are allowed: "GET /a b HTTP/1.1" has three and is refused.
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
    read = refuse(400, "malformed request line");
    return false;
  }
  request.method = line.substr(0, first);
  std::string const target = line.substr(first + 1, second - first - 1);
  std::string const version = line.substr(second + 1);
  bool const targetValid = !target.empty() && target[0] == '/' &&
                           std::all_of(target.begin(), target.end(),
                                       [](char c) { return c > ' ' && c < 0x7f && c != '#'; });
  // The "HTTP/" prefix decides the status: "FTP/1.0" gets 400 here, while "HTTP/2.0" goes on to
  // the 505 below.
  if (!isToken(request.method) || !targetValid || version.compare(0, 5, "HTTP/") != 0) {
    read = refuse(400, "malformed request line");
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    read = refuse(505, "only HTTP/1.1 and HTTP/1.0 are served");
    return false;
  }
  std::size_t const question = target.find('?');
  // Without a '?' question is npos and substr takes the whole target. "/run?" gives the path
  // "/run", an empty query and hadQuery true.
  request.path = target.substr(0, question);
  request.hadQuery = question != std::string::npos;
  request.query = request.hadQuery ? target.substr(question + 1) : "";
  request.keepAlive = version == "HTTP/1.1";
  return true;
}

bool readHeaderLine(std::string const& line, Request& request) {
  std::size_t const colon = line.find(':');
  // "Host : x" fails because the name would be "Host " with its space, and a folded line fails on
  // its leading space or tab.
  if (colon == std::string::npos || !isToken(line.substr(0, colon))) {
    return false;
  }
  std::string const value = trimmed(line.substr(colon + 1), " \t");
  if (!isFieldValue(value)) {
    return false;
  }
  request.headers.emplace_back(lowered(line.substr(0, colon)), value);
  return true;
}

// What the headers say of the connection and of a body; false for a contradiction.
bool readFraming(Request& request) {
  std::string connection;
  if (request.count("connection", &connection) > 0) {
    connection = lowered(connection);
    // When both words are present, close wins.
    if (connection.find("close") != std::string::npos) {
      request.keepAlive = false;
    } else if (connection.find("keep-alive") != std::string::npos) {
      request.keepAlive = true;
    }
  }
  std::string length;
  int const lengths = request.count("content-length", &length);
  // The length is checked as text and never converted, so a huge number cannot overflow. A
  // repeated header is refused even if the values agree.
  if (lengths > 1 || (lengths == 1 && (length.empty() || length.find_first_not_of("0123456789") !=
                                                             std::string::npos))) {
    return false;
  }
  // "0" and "000" announce no body, "10" does. The server closes the connection after answering a
  // request with hasBody set, so body bytes are not taken for the next request.
  request.hasBody = request.count("transfer-encoding") > 0 ||
                    (lengths == 1 && length.find_first_not_of('0') != std::string::npos);
  return true;
}

}  // namespace

HeadRead readHead(std::string const& received, HeadLimits const& limits) {
  std::size_t start = 0;
  while (received.compare(start, 2, "\r\n") == 0) {  // blank lines before a request are allowed
    start += 2;
  }
  std::size_t const end = received.find("\r\n\r\n", start);
  // The size includes the closing blank line but not the blank lines skipped above. A buffer
  // holding exactly mostBytes without an end is still incomplete; one byte more is refused.
  if (end == std::string::npos || end + 4 - start > limits.mostBytes) {
    if (received.size() - start > limits.mostBytes) {
      return refuse(431,
                    "the request's headers exceed " + std::to_string(limits.mostBytes) + " bytes");
    }
    return HeadRead{};
  }
  HeadRead read;
  std::size_t lineEnd = received.find("\r\n", start);
  // On failure refuse() has replaced the whole of read, its request included.
  if (!readRequestLine(received.substr(start, lineEnd - start), read.request, read)) {
    return read;
  }
  while (lineEnd < end) {
    // Always found, at the latest at end. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" lineEnd is 14 and
    // next is 23, which equals end, so the loop stops after one header.
    std::size_t const next = received.find("\r\n", lineEnd + 2);
    if (read.request.headers.size() == limits.mostHeaders) {
      return refuse(
          431, "a request may have at most " + std::to_string(limits.mostHeaders) + " headers");
    }
    if (!readHeaderLine(received.substr(lineEnd + 2, next - lineEnd - 2), read.request)) {
      return refuse(400, "malformed header line");
    }
    lineEnd = next;
  }
  if (!readFraming(read.request)) {
    return refuse(400, "malformed Content-Length");
  }
  read.state = HeadRead::complete;
  // Counted from the buffer's start, so skipped blank lines are dropped too and a pipelined
  // request after the head stays.
  read.consumed = end + 4;
  return read;
}

}  // namespace race_http
