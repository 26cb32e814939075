// One gateway cluster run by the start and stop scripts beside the source tree.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/s3_server.hpp"
#include "tests/support/server_slot.hpp"

namespace kel::testing::detail {

class Gateway : public RunningServer {
 public:
  // Starts a cluster on a free port block, retrying on other ports when a start fails (another
  // process may have taken a port after the check).
  static Result<std::unique_ptr<Gateway>> start();

  // Stops the cluster and removes its data folder.
  ~Gateway() override;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  const S3Server& info() const override { return info_; }

 private:
  Gateway() = default;
  Result<void> start_once(const std::filesystem::path& scripts);
  void tell_watchdog(const std::string& line);

  S3Server info_;
  PortBlock ports_;
  // The watchdog runs the stop script when this socket closes: at a stop, or when the test
  // process dies in any way, even by SIGKILL.
  int watchdog_fd_ = -1;
  pid_t watchdog_pid_ = -1;
};

}  // namespace kel::testing::detail
