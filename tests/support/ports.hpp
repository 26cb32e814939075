// Choosing loopback ports for a gateway cluster that no other process is using.
#pragma once

#include "platform/error.hpp"

namespace kel::testing::detail {

// A block of 32 ports: `port` for S3, port+1..port+30 for the cluster itself, port+31 for the
// STS gateway. While the object lives, other test processes using this harness skip the block.
class PortBlock {
 public:
  static constexpr int kSize = 32;

  PortBlock() = default;
  ~PortBlock();
  PortBlock(PortBlock&& other) noexcept;
  PortBlock& operator=(PortBlock&& other) noexcept;

  int port() const { return port_; }
  int sts_port() const { return port_ + kSize - 1; }

  // Picks a random block in a range outside the kernel's ephemeral ports whose every port binds
  // on 127.0.0.1 and on the wildcard address.
  static Result<PortBlock> reserve();

 private:
  PortBlock(int port, int claim_fd) : port_(port), claim_fd_(claim_fd) {}
  int port_ = 0;
  int claim_fd_ = -1;
};

}  // namespace kel::testing::detail
