// The slots of the test servers and the two moments that stop them all: the end of the tests,
// and the program's exit for a program that ends without running them to the end.
#include "tests/support/server_slot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kel::testing::detail {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ServerSlot*> slots;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void stop_all() {
  std::vector<ServerSlot*> slots;
  {
    std::lock_guard lock(registry().mutex);
    slots = registry().slots;
  }
  for (ServerSlot* slot : slots) slot->stop();
}

class StopAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { stop_all(); }
};

[[maybe_unused]] ::testing::Environment* const stop_at_end =
    ::testing::AddGlobalTestEnvironment(new StopAtEnd);

}  // namespace

ServerSlot& ServerSlot::make(Starter start) {
  auto* slot = new ServerSlot(start);
  slot->owner_ = getpid();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.slots.empty()) std::atexit(stop_all);
  r.slots.push_back(slot);
  return *slot;
}

std::optional<std::string> ServerSlot::ensure_started_locked() {
  if (running_) return std::nullopt;
  if (failure_) return failure_;
  Result<std::unique_ptr<RunningServer>> started = start_();
  if (!started) {
    failure_ = started.error().report();
    return failure_;
  }
  running_ = std::move(*started);
  server_ = running_->info();
  return std::nullopt;
}

void ServerSlot::stop_locked() {
  running_.reset();
  server_ = S3Server{};
}

const S3Server& ServerSlot::get(std::source_location where) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> failure = ensure_started_locked();
  lock.unlock();
  if (failure) fail_test_now(*failure, where);
  return server_;
}

const S3Server& ServerSlot::restart(std::source_location where) {
  std::unique_lock lock(mutex_);
  if (owner_ == getpid()) stop_locked();
  failure_.reset();
  std::optional<std::string> failure = ensure_started_locked();
  lock.unlock();
  if (failure) fail_test_now(*failure, where);
  return server_;
}

void ServerSlot::stop() {
  std::lock_guard lock(mutex_);
  // A forked child (a death test) must not stop its parent's server.
  if (owner_ != getpid()) return;
  stop_locked();
}

[[noreturn]] void fail_test_now(const std::string& message, std::source_location where) {
  [&] { GTEST_FAIL_AT(where.file_name(), static_cast<int>(where.line())) << message; }();
  throw std::runtime_error("the test's S3 server is not usable (see the failure above)");
}

}  // namespace kel::testing::detail
