// A scripted HTTP server on 127.0.0.1 for fault injection: each request that arrives gets the
// next step of the script (the last step repeats): an answer, a connection closed without
// one, or a connection held open with nothing (more) sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::testing {

struct FakeStep {
  enum class Kind { Answer, Close, Hang };
  Kind kind = Kind::Answer;
  std::string bytes;  // sent as is (Answer), or before holding the connection (Hang)

  static FakeStep answer(std::string raw) { return {Kind::Answer, std::move(raw)}; }
  static FakeStep close() { return {Kind::Close, {}}; }
  static FakeStep hang(std::string first_bytes = {}) {
    return {Kind::Hang, std::move(first_bytes)};
  }
};

// A whole answer with Content-Length and Connection: close.
std::string http_answer(int status, const std::string& body, const std::string& extra_headers = "");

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

 private:
  void run();
  void serve(int fd);
  bool wait_readable(int fd) const;

  std::vector<FakeStep> script_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> closed_while_held_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kel::testing
