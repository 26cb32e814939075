// The scripted HTTP server: one thread, one connection at a time.
#include "tests/aws/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kel::testing {

std::string http_answer(int status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

FakeHttpServer::FakeHttpServer(std::vector<FakeStep> script) : script_(std::move(script)) {
  if (pipe(wake_pipe_) != 0) throw std::runtime_error("pipe");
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

bool FakeHttpServer::wait_readable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, -1) < 0) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
  return false;
}

void FakeHttpServer::run() {
  while (wait_readable(listen_fd_)) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
}

void FakeHttpServer::serve(int fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!wait_readable(fd)) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t body_size = 0;
  std::string head = data.substr(0, head_end + 4);
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (std::size_t p = head.find(name); p != std::string::npos) {
      body_size = std::strtoull(head.c_str() + p + 16, nullptr, 10);
    }
  }
  while (data.size() < head_end + 4 + body_size) {
    if (!wait_readable(fd)) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  FakeStep step;
  {
    std::lock_guard guard(mutex_);
    requests_.push_back(data.substr(0, head_end + 4 + body_size));
    step = script_[std::min(requests_.size() - 1, script_.size() - 1)];
  }
  if (!step.bytes.empty()) (void)!write(fd, step.bytes.data(), step.bytes.size());
  if (step.kind == FakeStep::Kind::Hang) {
    // Held open, answering nothing more, until the client gives up or the server ends.
    while (wait_readable(fd)) {
      if (read(fd, buf, sizeof buf) <= 0) {
        ++closed_while_held_;
        return;
      }
    }
  }
  // Answer and Close both end the connection: one request per connection.
}

}  // namespace kel::testing
