// Two loopback helpers for the S3 connection tests: a scripted HTTP server that answers each
// request through a handler (for answers the real gateway never gives), and a TCP relay that
// forwards to a real port and keeps what the client sent (to see the requests on the wire), or
// stalls as a server does that keeps its sockets open but sends nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/aws/fake_http_server.hpp"  // http_answer, for the handlers' answers

namespace kel::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string head;    // the whole request head
  std::string body;
};

// Answers one request per connection and then closes it. The handler returns the raw bytes
// of the answer; what it returns is sent as is, so a cut body is a shorter string.
class ScriptedServer {
 public:
  using Handler = std::function<std::string(const SeenRequest&)>;
  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const;

 private:
  void run();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

// Forwards every connection to 127.0.0.1:<target_port> and keeps the client's bytes.
class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Everything clients sent so far, connection after connection.
  std::string sent() const;
  // The connections accepted so far.
  std::size_t connections() const;
  // From now on, flips the lowest bit of the last byte of the first `marker` that a client
  // sends, once, on its way to the server (sent() keeps what the client sent).
  void corrupt_once(std::string marker);

  // Which connections a hold stalls: those open when it begins, or these and every one
  // accepted after it.
  enum class Hold { Open, All };
  // From now on forwards nothing either way on the connections `which` names: each stays open,
  // its bytes left unread, until the relay is destroyed.
  void hold(Hold which = Hold::All);
  // The same from the moment clients have sent `bytes` bytes in all: the last byte forwarded is
  // the one that makes the count, whatever the speed of the client.
  void hold_after(std::size_t bytes, Hold which = Hold::All);
  bool holding() const;

 private:
  void run();
  void pump(int client, int server, std::size_t slot);
  bool held(std::size_t slot) const;
  void begin_hold(Hold which);  // with mutex_ held

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  std::string marker_;
  bool corrupted_ = false;
  std::size_t client_bytes_ = 0;
  std::optional<std::size_t> hold_at_;
  Hold hold_which_ = Hold::All;
  bool holding_ = false;
  std::size_t held_below_ = 0;  // connections with a lower slot are held
  std::vector<std::thread> pumps_;
  std::thread thread_;
};

}  // namespace kel::testing
