// One test server of a kind per test program: started on demand, a failed start remembered until
// a restart, and stopped at the end of the tests or at exit, never by a forked child.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

#include "platform/error.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::testing::detail {

// A server that runs until it is destroyed.
class RunningServer {
 public:
  virtual ~RunningServer() = default;
  virtual const S3Server& info() const = 0;
};

class ServerSlot {
 public:
  using Starter = Result<std::unique_ptr<RunningServer>> (*)();

  // A slot that lives as long as the program, so that the exit handler still finds it after
  // static destructors.
  static ServerSlot& make(Starter start);

  // The running server, started when none runs. When it cannot start, the calling test fails
  // fatally and is aborted by an exception. The reference stays valid; a restart changes what
  // it holds.
  const S3Server& get(std::source_location where);
  // Stops the server if it runs and starts a fresh one, even after a failed start.
  const S3Server& restart(std::source_location where);
  void stop();

 private:
  explicit ServerSlot(Starter start) : start_(start) {}
  std::optional<std::string> ensure_started_locked();
  void stop_locked();

  Starter start_;
  std::mutex mutex_;
  S3Server server_;
  std::unique_ptr<RunningServer> running_;
  std::optional<std::string> failure_;
  pid_t owner_;
};

// Records a fatal failure at the caller's line, then leaves the test body by an exception (a
// test cannot go on without its server or bucket).
[[noreturn]] void fail_test_now(const std::string& message, std::source_location where);

}  // namespace kel::testing::detail
