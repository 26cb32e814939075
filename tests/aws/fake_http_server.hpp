// A scripted HTTP server on 127.0.0.1 for fault injection: each request that arrives gets the
// next step of the script (the last step repeats): an answer, a connection closed without
// one, or a connection held open with nothing (more) sent. An answer may carry a body made up
// while it is sent (hundreds of MiB cost the server no memory), and may keep its connection
// open for the next request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kel::testing {

// A body of `size` bytes, never held whole: `open`, then `fill` repeated, then `close`.
struct GeneratedBody {
  std::string open{};
  char fill = ' ';
  std::string close{};
  std::uint64_t size = 0;
  bool chunked = false;  // framed in chunks, with no length in the head
};

struct FakeStep {
  enum class Kind { Answer, Close, Hang };
  Kind kind = Kind::Answer;
  std::string bytes;  // sent as is (Answer), or before holding the connection (Hang)
  std::optional<GeneratedBody> body{};  // Answer: sent after `bytes`, which is its head
  bool keep_alive = false;              // Answer: the connection then waits for another request

  static FakeStep answer(std::string raw) { return {Kind::Answer, std::move(raw)}; }
  static FakeStep close() { return {Kind::Close, {}}; }
  static FakeStep hang(std::string first_bytes = {}) {
    return {Kind::Hang, std::move(first_bytes)};
  }
  // An answer of `status` whose head frames `body` (by length, or as chunked).
  static FakeStep generated(int status, GeneratedBody body, bool keep_alive = false);
  // A whole answer `raw` whose connection stays open for the next request.
  static FakeStep kept_alive(std::string raw) {
    return {Kind::Answer, std::move(raw), std::nullopt, true};
  }
};

// What a server on loopback may have sent beyond the bytes its client read, once the client
// stops reading and closes: what the client's receive window still holds, at most the kernel's
// largest TCP receive buffer (tcp_rmem's last field: 6 MiB by default, more where it is tuned),
// plus 2 MiB for this server's small send buffer, the piece it was sending and curl's own
// buffer of 512 KiB.
std::uint64_t unread_bytes_bound();

// A whole answer with Content-Length and Connection: close.
std::string http_answer(int status, const std::string& body, const std::string& extra_headers = "");

// An STS AssumeRole answer (as http_answer) whose made-up credentials expire `lifetime` from now.
std::string assume_role_answer(std::chrono::seconds lifetime);

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::vector<FakeStep> script);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every request received so far: head and body as they came.
  std::vector<std::string> requests() const;
  // Held connections that the client closed (rather than the server's end).
  int closed_while_held() const { return closed_while_held_.load(); }
  // Connections accepted so far, and the bytes of generated bodies (framing left out) that the
  // server managed to send before each was complete or the client went away.
  int connections() const { return connections_.load(); }
  std::uint64_t generated_bytes_sent() const { return generated_sent_.load(); }
  // Waits (up to a generous deadline) until `count` connections have ended on the server's
  // side; true when they have.
  bool wait_until_ended(int count) const;

 private:
  void run();
  // Serves the requests of one connection; false when it is done with it.
  bool serve_one(int fd);
  bool wait_readable(int fd) const;
  // Waits until `events` (poll's) happen on fd; false once the server stops.
  bool wait_ready(int fd, short events) const;
  bool send_all(int fd, const char* data, std::size_t size) const;
  bool send_generated(int fd, const GeneratedBody& body);

  std::vector<FakeStep> script_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> closed_while_held_{0};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> generated_sent_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_changed_;
  int ended_ = 0;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kel::testing
