// The server's listening socket on an IPv4 address.
#ifndef RACE_EXPLORE_HTTP_LISTENING_SOCKET_H
#define RACE_EXPLORE_HTTP_LISTENING_SOCKET_H

#include <string>

namespace race_http {

// A non-blocking socket listening on host:port (0: any free port), with the port it took in
// `bound`; -1, with the system's reason in `error`, when it cannot be had.
int listenOn(std::string const& host, int port, int& bound, std::string& error);

}  // namespace race_http

#endif
