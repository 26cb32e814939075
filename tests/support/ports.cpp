// Free port blocks: a random pick, a claim among harness processes, and a bind test of each port.
#include "tests/support/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>

namespace kel::testing::detail {
namespace {

bool binds(int port, in_addr_t addr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(addr);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Harness processes claim a block by binding an abstract unix socket named after it: the claim
// is atomic, leaves no file behind, and ends with the process however it ends.
int claim(int port) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string name = "kel-s3-test-ports-" + std::to_string(port);
  std::memcpy(sa.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Ports the kernel hands out for outgoing connections could be taken by any client between our
// check and the cluster's bind, so blocks come from below (or above) that range.
std::pair<int, int> block_range() {
  int lo = 32768, hi = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  in >> lo >> hi;
  constexpr int kMinBlocks = 64;
  if (lo - 20000 >= kMinBlocks * PortBlock::kSize) return {20000, lo};
  if (65500 - (hi + 1) >= kMinBlocks * PortBlock::kSize) return {hi + 1, 65500};
  return {20000, 65500};
}

}  // namespace

PortBlock::~PortBlock() {
  if (claim_fd_ >= 0) close(claim_fd_);
}

PortBlock::PortBlock(PortBlock&& other) noexcept
    : port_(std::exchange(other.port_, 0)), claim_fd_(std::exchange(other.claim_fd_, -1)) {}

PortBlock& PortBlock::operator=(PortBlock&& other) noexcept {
  if (this != &other) {
    if (claim_fd_ >= 0) close(claim_fd_);
    port_ = std::exchange(other.port_, 0);
    claim_fd_ = std::exchange(other.claim_fd_, -1);
  }
  return *this;
}

Result<PortBlock> PortBlock::reserve() {
  auto [lo, hi] = block_range();
  int blocks = (hi - lo) / kSize;
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> pick(0, blocks - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int base = lo + pick(rng) * kSize;
    int fd = claim(base);
    if (fd < 0) continue;
    bool free = true;
    for (int p = base; p < base + kSize && free; ++p) {
      free = binds(p, INADDR_LOOPBACK) && binds(p, INADDR_ANY);
    }
    if (free) return PortBlock(base, fd);
    close(fd);
  }
  return fail("no free block of " + std::to_string(kSize) + " loopback ports in " +
              std::to_string(lo) + ".." + std::to_string(hi));
}

}  // namespace kel::testing::detail
