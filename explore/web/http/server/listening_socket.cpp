// Without SO_REUSEPORT: a port that another server holds must be refused, not shared.
#include "explore/web/http/server/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace race_http {

int listenOn(std::string const& host, int port, int& bound, std::string& error) {
  int const fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  int yes = 1;
  socklen_t size = sizeof address;
  // A backlog as large as the system allows: a full one drops a client's SYN, and the
  // client then waits a whole second to try again.
  if (fd < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace race_http
