// A small S3 server on 127.0.0.1 for the picture loads: it lists a fixed set of objects, answers
// HeadObject with each one's declared size, and sends the body of a GetObject (as a part of the
// declared size for a ranged read, as the whole object otherwise) in two halves, trickling the
// second half a byte at a time until the test releases that object (or the server ends), so a
// test can keep a load in flight for as long as it needs without racing the machine's speed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::testing {

class HeldS3Server {
 public:
  struct Object {
    std::string body;
    std::int64_t declared_size = -1;  // what HeadObject and the listing report; -1: the body's
    bool held = false;                // the second half of the body trickles until release()
  };

  explicit HeldS3Server(std::map<std::string, Object> objects);
  ~HeldS3Server();
  HeldS3Server(const HeldS3Server&) = delete;
  HeldS3Server& operator=(const HeldS3Server&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Lets the rest of the key's body go.
  void release(const std::string& key);
  // Waits (up to a generous deadline) until the first half of the key's body has been sent.
  bool wait_until_half_sent(const std::string& key);
  // Waits (up to a generous deadline) until the client has closed the connection of the key's
  // GetObject, which it does when it gives the request up.
  bool wait_until_abandoned(const std::string& key);
  // The GetObject requests received for the key.
  int gets(const std::string& key) const;

 private:
  void run();
  void serve(int fd);
  std::string answer_listing() const;

  std::map<std::string, Object> objects_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, bool> released_, half_sent_, abandoned_;
  std::map<std::string, int> gets_;
  std::vector<std::thread> threads_;
  std::thread thread_;
};

}  // namespace kel::testing
