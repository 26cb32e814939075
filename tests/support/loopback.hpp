// Sockets on 127.0.0.1 for the tests' own servers and proxies.
#pragma once

namespace kel::testing {

// A socket listening on a free port of 127.0.0.1, whose number goes to `port`; throws
// std::runtime_error when none can be had.
int listen_loopback(int& port);

// A socket connected to 127.0.0.1:port; -1 when nothing listens there.
int connect_loopback(int port);

}  // namespace kel::testing
