// The scripted server and the relay: plain sockets, a thread each, poll with short timeouts so
// that destruction never waits long.
#include "tests/operations/loopback_peers.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <limits>
#include <stdexcept>

#include "tests/support/loopback.hpp"

namespace kel::testing {

namespace {

// Polls in 50 ms steps so that a set `stopping` is seen within one step. Returns true once fd has
// input, including end of stream, and false on a poll error or a stop.
bool readable(int fd, const std::atomic<bool>& stopping) {
  pollfd p{fd, POLLIN, 0};
  while (!stopping) {
    int r = poll(&p, 1, 50);
    if (r < 0) return false;
    if (r > 0) return true;
  }
  return false;
}

void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Any failure just
    // stops sending.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 out of tolower's undefined range.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_loopback(port_);
  // The thread starts only once the listening socket exists, so a client may connect as soon as
  // the constructor returns.
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // run notices the flag within one 50 ms poll. The listening socket is closed only after the
  // join, so it is never polled once closed.
  stopping_ = true;
  thread_.join();
  close(listen_fd_);
}

std::vector<SeenRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Connections are served one at a time on this thread, so requests are recorded in arrival order.
void ScriptedServer::run() {
  while (readable(listen_fd_, stopping_)) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
}

void ScriptedServer::serve(int fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!readable(fd, stopping_)) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  SeenRequest request;
  request.head = data.substr(0, head_end + 4);
  std::size_t sp1 = request.head.find(' ');
  std::size_t sp2 = request.head.find(' ', sp1 + 1);
  request.method = request.head.substr(0, sp1);
  request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string head_lower = lower(request.head);
  std::size_t length = 0;
  if (std::size_t at = head_lower.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of "\r\ncontent-length:". The lowered head keeps the offsets of the
    // original, and stoul skips the space after the colon.
    length = std::stoul(head_lower.substr(at + 17));
  }
  if (head_lower.find("\r\nexpect: 100-continue") != std::string::npos) {
    // Sent before the body is read, since a client that waits for it would otherwise never send
    // the body.
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    if (!readable(fd, stopping_)) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so requests() lists it even if the answer is never read.
    requests_.push_back(request);
  }
  send_all(fd, handler_(request));
  // Shutting the write side tells the client the answer has ended.
  shutdown(fd, SHUT_WR);
  // Let the client read the answer before the socket goes away.
  while (readable(fd, stopping_) && recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

TcpRelay::TcpRelay(int target_port) : target_port_(target_port) {
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  thread_.join();
  // Pumps are joined after run has stopped, because until then run may still add to pumps_. Held
  // pumps exit too, as their wait checks stopping_.
  for (std::thread& t : pumps_) t.join();
  close(listen_fd_);
}

std::string TcpRelay::sent() const {
  std::lock_guard lock(mutex_);
  std::string out;
  // Streams are joined in slot order, that is, in accept order, not in the order bytes arrived.
  for (const std::string& s : sent_) out += s;
  return out;
}

std::size_t TcpRelay::connections() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}

void TcpRelay::corrupt_once(std::string marker) {
  std::lock_guard lock(mutex_);
  marker_ = std::move(marker);
  // Clearing corrupted_ lets a new marker fire once more.
  corrupted_ = false;
}

void TcpRelay::hold(Hold which) {
  std::lock_guard lock(mutex_);
  begin_hold(which);
}

void TcpRelay::hold_after(std::size_t bytes, Hold which) {
  std::lock_guard lock(mutex_);
  if (client_bytes_ >= bytes) {
    begin_hold(which);
  } else {
    // Not reached yet: the pump that makes the count begins the hold.
    hold_at_ = bytes;
    hold_which_ = which;
  }
}

bool TcpRelay::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

void TcpRelay::begin_hold(Hold which) {
  holding_ = true;
  hold_at_.reset();
  // Open holds the slots accepted so far, and All is the largest size_t, which covers every later
  // slot too. hold_at_ is cleared so an armed threshold fires once.
  held_below_ = which == Hold::All ? std::numeric_limits<std::size_t>::max() : sent_.size();
}

bool TcpRelay::held(std::size_t slot) const {
  std::lock_guard lock(mutex_);
  return holding_ && slot < held_below_;
}

void TcpRelay::run() {
  while (readable(listen_fd_, stopping_)) {
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = connect_loopback(target_port_);
    if (server < 0) {
      close(client);
      continue;
    }
    std::size_t slot;
    {
      std::lock_guard lock(mutex_);
      // The slot's string is made under the lock before its pump starts, so sent_[slot] always
      // exists for the pump.
      slot = sent_.size();
      sent_.emplace_back();
    }
    pumps_.emplace_back([this, client, server, slot] { pump(client, server, slot); });
  }
}

void TcpRelay::pump(int client, int server, std::size_t slot) {
  std::vector<char> buf(1 << 20);
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  bool open = true;
  while (open && !stopping_) {
    // A held connection is not read, so its bytes stay in the kernel buffers.
    if (held(slot)) {
      poll(nullptr, 0, 50);
      continue;
    }
    if (poll(fds, 2, 50) <= 0) continue;
    // held is checked again between the two sockets, so a hold begun on the client's chunk also
    // stops the server's.
    for (int i = 0; i < 2 && open && !held(slot); ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        open = false;
        break;
      }
      std::string chunk(buf.data(), static_cast<std::size_t>(n));
      std::size_t forward = chunk.size();
      // Only bytes from the client are kept, corrupted and counted.
      if (i == 0) {
        std::lock_guard lock(mutex_);
        std::string& stream = sent_[slot];
        const std::size_t chunk_at = stream.size();
        stream += chunk;
        if (!marker_.empty() && !corrupted_) {
          // The marker may begin in an earlier chunk; its last byte is in this one.
          const std::size_t from = chunk_at >= marker_.size() ? chunk_at - marker_.size() + 1 : 0;
          const std::size_t found = stream.find(marker_, from);
          if (found != std::string::npos) {
            // For example, with marker "abc", chunk_at 10 and found 9, the last marker byte is
            // stream index 11, which is chunk index 1. sent_ already holds the unchanged copy.
            chunk[found + marker_.size() - 1 - chunk_at] ^= 1;
            corrupted_ = true;
          }
        }
        if (hold_at_ && client_bytes_ + chunk.size() >= *hold_at_) {
          // For example, with hold_at_ 100, client_bytes_ 60 and a 50-byte chunk, 40 bytes are
          // forwarded. The other 10 are never sent, as the hold lasts until destruction.
          forward = *hold_at_ - client_bytes_;
          begin_hold(hold_which_);
        }
        client_bytes_ += chunk.size();
      }
      send_all(fds[1 - i].fd, chunk.substr(0, forward));
    }
  }
  // When either side ends or fails, both sockets are closed.
  close(client);
  close(server);
}

}  // namespace kel::testing
