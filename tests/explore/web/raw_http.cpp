// Plain sockets, blocking, with a read limit so that a server that never answers fails
// the test instead of hanging it.
#include "tests/explore/web/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace web_test_support {

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval const limit{60, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // After a failure fd_ is -1 again, on which send() returns false and the destructor closes
  // nothing.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool RawConnection::send(std::string const& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
    // connection the server has closed would raise SIGPIPE and end the test program.
    ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

void RawConnection::finishSending() { shutdown(fd_, SHUT_WR); }

bool RawConnection::fill() {
  char buffer[65536];
  ssize_t const n = fd_ < 0 ? -1 : recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    // recv gives 0 when the server closes in order, and a reset counts as closing too. Running
    // into the read limit does not, so closedByServer() tells a silent server from one that hung
    // up.
    ended_ = n == 0 || errno == ECONNRESET;
    return false;
  }
  buffered_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

RawAnswer RawConnection::answer() {
  RawAnswer answer;
  std::size_t headEnd;
  while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      return answer;
    }
  }
  answer.head = buffered_.substr(0, headEnd + 2);
  std::size_t const length = answer.head.find("Content-Length: ");
  // The 16 is the length of "Content-Length: ", and stoul stops at the line's end. An answer
  // without that header is taken to have no body.
  std::size_t const size =
      length == std::string::npos ? 0 : std::stoul(answer.head.substr(length + 16));
  while (buffered_.size() < headEnd + 4 + size) {
    if (!fill()) {
      return answer;
    }
  }
  // In "HTTP/1.1 200 OK" the code starts at index 9. It is set only once the whole body is in, so
  // an answer cut short keeps status 0.
  answer.status = std::stoi(answer.head.substr(9, 3));
  answer.body = buffered_.substr(headEnd + 4, size);
  // Bytes past this answer stay buffered for the next call, so answers that arrive together are
  // read one by one.
  buffered_.erase(0, headEnd + 4 + size);
  return answer;
}

bool RawConnection::closedByServer() {
  while (fill()) {
  }
  // Answers not yet taken with answer() stay in the buffer and make this false.
  return ended_ && buffered_.empty();
}

std::string pageRequest(int port, std::string const& target, std::string const& extra) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nRace-Explore: page\r\nSec-Fetch-Site: same-origin\r\n" + extra + "\r\n";
}

}  // namespace web_test_support
