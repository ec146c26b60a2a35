// A client that writes bytes to the server as they are given, malformed or slow, and reads
// back what the server sends, for the tests of what an HTTP library would never send.
#ifndef RACE_EXPLORE_TESTS_RAW_HTTP_H
#define RACE_EXPLORE_TESTS_RAW_HTTP_H

#include <string>

namespace web_test_support {

struct RawAnswer {
  int status = 0;  // 0: no answer came
  std::string head;
  std::string body;
};

class RawConnection {
 public:
  explicit RawConnection(int port);  // connected, with a 60 s limit on every read
  ~RawConnection();
  RawConnection(RawConnection const&) = delete;
  RawConnection& operator=(RawConnection const&) = delete;

  bool send(std::string const& bytes);
  void finishSending();  // the half-close: nothing more will be sent
  // The next answer, read by its Content-Length.
  RawAnswer answer();
  // Whether the server closed the connection, once what it sent before has been read.
  bool closedByServer();

 private:
  bool fill();  // false at the end or on an error
  int fd_ = -1;
  bool ended_ = false;  // the server closed its side
  std::string buffered_;
};

// A request line and the headers a browser on the page would send, with `extra` after.
std::string pageRequest(int port, std::string const& target, std::string const& extra = "");

}  // namespace web_test_support

#endif
