// The scripted HTTP server: one thread, one connection at a time.
#include "tests/aws/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace kel::testing {

namespace {

// Generated bodies leave in pieces of this size. The send buffer is kept small for them, so
// that what the server counts as sent is little more than what reached the client's side.
constexpr std::size_t kPiece = 64 * 1024;
// Socket send buffer size applied only while a generated body is being sent.
constexpr int kGeneratedSendBuffer = 128 * 1024;

// The byte at `at` of a generated body.
char generated_byte(const GeneratedBody& body, std::uint64_t at) {
  // Open bytes come first, close bytes fill the last close.size() positions, and fill is used in
  // between; with size 10, a 3-byte open and a 4-byte close, close_at is 6, so positions 3 to 5
  // are fill.
  if (at < body.open.size()) return body.open[at];
  std::uint64_t close_at = body.size - body.close.size();
  if (at >= close_at) return body.close[at - close_at];
  return body.fill;
}

}  // namespace

// Takes the third value of tcp_rmem (the largest receive buffer) and adds 2 MiB; when the file
// cannot be opened, the 6 MiB default stands.
std::uint64_t unread_bytes_bound() {
  std::uint64_t low = 0, initial = 0, most = 6u << 20;
  std::ifstream tcp_rmem("/proc/sys/net/ipv4/tcp_rmem");
  tcp_rmem >> low >> initial >> most;
  return most + (2u << 20);
}

// Only the status line and headers go into bytes; the body is produced piece by piece when sent,
// framed by chunking or by Content-Length.
FakeStep FakeStep::generated(int status, GeneratedBody body, bool keep_alive) {
  if (body.open.size() + body.close.size() > body.size) {
    throw std::invalid_argument("generated body shorter than its ends");
  }
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " Whatever\r\nContent-Type: application/xml\r\n" +
                     (body.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                   : "Content-Length: " + std::to_string(body.size) + "\r\n") +
                     (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
  FakeStep step{Kind::Answer, std::move(head), std::move(body), keep_alive};
  return step;
}

// Always closes the connection; every header in extra_headers must end with CRLF because the blank
// line follows it directly.
std::string http_answer(int status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// The expiration is lifetime from the real clock, written in UTC.
std::string assume_role_answer(std::chrono::seconds lifetime) {
  const std::time_t at = std::time(nullptr) + lifetime.count();
  std::tm utc{};
  ::gmtime_r(&at, &utc);
  char expiration[32];
  std::strftime(expiration, sizeof expiration, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return http_answer(
      200,
      "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIAFAKE</AccessKeyId>"
      "<SecretAccessKey>fake</SecretAccessKey><SessionToken>token</SessionToken><Expiration>" +
          std::string(expiration) +
          "</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>",
      "Content-Type: text/xml\r\n");
}

FakeHttpServer::FakeHttpServer(std::vector<FakeStep> script) : script_(std::move(script)) {
  if (pipe(wake_pipe_) != 0) throw std::runtime_error("pipe");
  // Binding to port 0 lets the kernel choose; getsockname then reads back the port, and the thread
  // starts only after port_ is set.
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

// The byte on the wake pipe breaks any blocked poll, and the thread is joined before its
// descriptors are closed.
FakeHttpServer::~FakeHttpServer() {
  stopping_ = true;
  char c = 'x';
  (void)!write(wake_pipe_[1], &c, 1);
  thread_.join();
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
}

std::vector<std::string> FakeHttpServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

// Gives up after 120 s and returns false if fewer than `count` connections have ended by then.
bool FakeHttpServer::wait_until_ended(int count) const {
  std::unique_lock lock(mutex_);
  return ended_changed_.wait_for(lock, std::chrono::seconds(120), [&] { return ended_ >= count; });
}

bool FakeHttpServer::wait_readable(int fd) const {
  return wait_ready(fd, POLLIN);
}

// The wake pipe is checked before the socket, so a stop wins even when data is ready; a poll
// error, EINTR included, also returns false.
bool FakeHttpServer::wait_ready(int fd, short events) const {
  pollfd fds[2] = {{fd, events, 0}, {wake_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, -1) < 0) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
  return false;
}

// Sends without blocking and waits for POLLOUT between tries; MSG_NOSIGNAL turns a closed peer
// into a false return instead of SIGPIPE.
bool FakeHttpServer::send_all(int fd, const char* data, std::size_t size) const {
  while (size > 0) {
    if (!wait_ready(fd, POLLOUT)) return false;
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// In chunked mode each piece gets a hex size line, so a full 65536-byte piece starts "10000\r\n";
// generated_sent_ counts body bytes only, not framing.
bool FakeHttpServer::send_generated(int fd, const GeneratedBody& body) {
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kGeneratedSendBuffer, sizeof kGeneratedSendBuffer);
  std::string piece;
  for (std::uint64_t at = 0; at < body.size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, body.size - at));
    piece.clear();
    if (body.chunked) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      piece += size_line;
    }
    for (std::size_t i = 0; i < n; ++i) piece += generated_byte(body, at + i);
    if (body.chunked) piece += "\r\n";
    // Counted piece by piece as the socket takes it, so a client that leaves mid-piece is
    // charged for what it was sent, give or take one piece.
    if (!send_all(fd, piece.data(), piece.size())) return false;
    generated_sent_ += n;
    at += n;
  }
  return !body.chunked || send_all(fd, "0\r\n\r\n", 5);
}

// Connections are served one after another on this thread; ended_ is raised under the mutex so
// wait_until_ended sees each close.
void FakeHttpServer::run() {
  while (wait_readable(listen_fd_)) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    while (serve_one(fd)) {
    }
    close(fd);
    {
      std::lock_guard guard(mutex_);
      ++ended_;
    }
    ended_changed_.notify_all();
  }
}

// Reads until the blank line ending the head, then until Content-Length bytes of body have
// arrived; bytes read beyond that are dropped with `data`.
bool FakeHttpServer::serve_one(int fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!wait_readable(fd)) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t body_size = 0;
  std::string head = data.substr(0, head_end + 4);
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (std::size_t p = head.find(name); p != std::string::npos) {
      // 16 is the length of "Content-Length: "; only these two spellings are recognized, so a body
      // sent in any other way counts as empty.
      body_size = std::strtoull(head.c_str() + p + 16, nullptr, 10);
    }
  }
  while (data.size() < head_end + 4 + body_size) {
    if (!wait_readable(fd)) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  FakeStep step;
  {
    std::lock_guard guard(mutex_);
    requests_.push_back(data.substr(0, head_end + 4 + body_size));
    // Steps are chosen by the count of requests over all connections, and the last step repeats
    // for every later request.
    step = script_[std::min(requests_.size() - 1, script_.size() - 1)];
  }
  // A generated answer sends its head and then the body; other bytes go out in one write whose
  // result is not checked.
  if (step.body) {
    if (!send_all(fd, step.bytes.data(), step.bytes.size())) return false;
    if (!send_generated(fd, *step.body)) return false;
  } else if (!step.bytes.empty()) {
    (void)!write(fd, step.bytes.data(), step.bytes.size());
  }
  if (step.kind == FakeStep::Kind::Hang) {
    // Held open, answering nothing more, until the client gives up or the server ends.
    while (wait_readable(fd)) {
      if (read(fd, buf, sizeof buf) <= 0) {
        // Counts clients that closed a held connection.
        ++closed_while_held_;
        return false;
      }
    }
  }
  // Close ends the connection, and so does an answer unless it keeps it for the next request.
  return step.kind == FakeStep::Kind::Answer && step.keep_alive;
}

}  // namespace kel::testing
