// The held S3 server: a thread per connection, one request per connection.
#include "held_s3_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tests/support/loopback.hpp"

namespace kel::testing {

namespace {

// Bound for wait_until_half_sent and wait_until_abandoned; a wait that reaches it returns false
// instead of hanging the test.
constexpr auto kDeadline = std::chrono::seconds(60);

// Loops because send may take fewer bytes than asked; returns false on the first error or
// zero-byte send. MSG_NOSIGNAL turns a write to a closed socket into an error rather than SIGPIPE.
bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// True once the peer has closed its side (or the socket failed).
bool peer_closed(int fd) {
  // A zero timeout makes this a check, not a wait. A readable socket whose peek yields no byte
  // (end of stream) or an error counts as closed; one with pending data does not.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace

// A declared_size of -1 becomes the body's length, so a 3-byte body with no size given lists and
// heads as 3.
HeldS3Server::HeldS3Server(std::map<std::string, Object> objects) : objects_(std::move(objects)) {
  for (auto& [key, object] : objects_) {
    if (object.declared_size < 0)
      object.declared_size = static_cast<std::int64_t>(object.body.size());
  }
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the mutex so a serve() waiting on changed_ cannot miss it between its
// check and its wait. The accept thread is joined first because run() is the only code that adds
// to threads_.
HeldS3Server::~HeldS3Server() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  for (auto& t : threads_) t.join();
  close(listen_fd_);
}

void HeldS3Server::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    released_[key] = true;
  }
  changed_.notify_all();
}

bool HeldS3Server::wait_until_half_sent(const std::string& key) {
  std::unique_lock lock(mutex_);
  // operator[] inserts false for a key not yet seen, so waiting before the request arrives just
  // waits; wait_for returns the predicate's value, false after kDeadline.
  return changed_.wait_for(lock, kDeadline, [&] { return half_sent_[key]; });
}

bool HeldS3Server::wait_until_abandoned(const std::string& key) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] { return abandoned_[key]; });
}

// Uses find because the method is const; a key never requested gives 0.
int HeldS3Server::gets(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = gets_.find(key);
  return it == gets_.end() ? 0 : it->second;
}

void HeldS3Server::run() {
  // The 50 ms poll timeout lets stopping_ be seen soon even when no client connects; each
  // connection gets its own thread, which closes the socket after serve() returns.
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    threads_.emplace_back([this, fd] {
      serve(fd);
      close(fd);
    });
  }
}

// KeyCount and Contents cover every object whatever the request's prefix or delimiter, and each
// Size is the declared size, not the body's.
std::string HeldS3Server::answer_listing() const {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>pictures</Name>"
      "<Prefix></Prefix><KeyCount>" +
      std::to_string(objects_.size()) +
      "</KeyCount><MaxKeys>1000</MaxKeys>"
      "<Delimiter>/</Delimiter><IsTruncated>false</IsTruncated>";
  for (const auto& [key, object] : objects_) {
    xml += "<Contents><Key>" + key +
           "</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified>"
           "<Size>" +
           std::to_string(object.declared_size) + "</Size></Contents>";
  }
  xml += "</ListBucketResult>";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
         std::to_string(xml.size()) + "\r\nConnection: close\r\n\r\n" + xml;
}

void HeldS3Server::serve(int fd) {
  std::string head;
  char buf[4096];
  // Reads until the blank line that ends the headers; a request body is never read. Checking
  // stopping_ before each 50 ms poll lets an unfinished request end with the server.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (stopping_) return;
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // For "GET /pictures/a.png?x=1 HTTP/1.1" this gives method GET, target /pictures/a.png?x=1 and
  // path /pictures/a.png; the query is dropped, so listing parameters are ignored.
  const std::string method = head.substr(0, head.find(' '));
  std::size_t target_at = head.find(' ') + 1;
  std::string target = head.substr(target_at, head.find(' ', target_at) - target_at);
  std::string path = target.substr(0, target.find('?'));
  if (method == "GET" && (path == "/pictures" || path == "/pictures/")) {
    send_all(fd, answer_listing());
    return;
  }
  // Skips the 10 characters of "/pictures/", so /pictures/a.png gives key a.png; any other path
  // gives an empty key.
  const std::string key = path.rfind("/pictures/", 0) == 0 ? path.substr(10) : "";
  auto it = objects_.find(key);
  if (it == objects_.end()) {
    send_all(fd,
             "HTTP/1.1 404 Not Found\r\nContent-Type: application/xml\r\nContent-Length: 55\r\n"
             "Connection: close\r\n\r\n<Error><Code>NoSuchKey</Code><Message>m</Message></Error>");
    return;
  }
  const Object& object = it->second;
  const std::string size = std::to_string(object.declared_size);
  // HEAD reports the declared size with no body and is not counted in gets_.
  if (method == "HEAD") {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + size +
                     "\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    // Counted before any byte is sent, for every method other than HEAD that reaches an existing
    // key.
    std::lock_guard lock(mutex_);
    ++gets_[key];
  }
  const std::string& body = object.body;
  // Only held objects are split: a 10-byte held body sends 5 bytes now; otherwise half equals the
  // whole body and all of it goes at once.
  const std::size_t half = object.held ? body.size() / 2 : body.size();
  // A picture load asks for its bytes as a range; a download asks for the whole object.
  std::string lower = head;
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The range asked for is not parsed: a ranged read always gets the whole body, with
  // Content-Range bytes 0-9/100 for a 10-byte body declared as 100.
  const std::string status = lower.find("\r\nrange:") != std::string::npos
                                 ? "206 Partial Content\r\nContent-Range: bytes 0-" +
                                       std::to_string(body.size() - 1) + "/" + size
                                 : std::string("200 OK");
  bool sent = send_all(
      fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + body.substr(0, half));
  {
    // Set even when the send failed or the object is not held, so a waiter is not left blocked in
    // those cases.
    std::lock_guard lock(mutex_);
    half_sent_[key] = true;
  }
  changed_.notify_all();
  if (!sent || half == body.size()) return;
  // Hold the rest back, trickling a byte now and then so that the client never sees a stalled
  // connection (it would give up by itself after a while); note when the client gives up.
  std::size_t at = half;
  auto next_byte = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_ && !released_[key]) {
    bool gone = peer_closed(fd);
    // at + 1 < body.size() keeps the last byte back, so no whole body arrives before release(): a
    // 10-byte body split at 5 trickles bytes 5 to 8 at 100 ms steps and holds byte 9.
    if (!gone && std::chrono::steady_clock::now() >= next_byte && at + 1 < body.size()) {
      gone = !send_all(fd, body.substr(at++, 1));
      next_byte += std::chrono::milliseconds(100);
    }
    if (gone) {
      abandoned_[key] = true;
      changed_.notify_all();
      return;
    }
    // wait_for drops the mutex while asleep, letting release() and other connections proceed; 20
    // ms bounds how late a close or the next trickle is noticed.
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  lock.unlock();
  // After release() or the server's stop, the remaining bytes go in one send with the lock no
  // longer held.
  send_all(fd, body.substr(at));
}

}  // namespace kel::testing
