// Byte progress of transfers: a shared, lock-guarded callable that every report calls with the
// whole count so far, never an increment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kel {

class ProgressReporter {
 public:
  explicit ProgressReporter(std::function<void(std::uint64_t)> fn) : fn_(std::move(fn)) {}
  void report(std::uint64_t bytes_so_far) {
    std::lock_guard lock(mutex_);
    if (fn_) fn_(bytes_so_far);
  }

 private:
  std::mutex mutex_;
  std::function<void(std::uint64_t)> fn_;
};

// Absent (null) means no reports.
using ProgressCallback = std::shared_ptr<ProgressReporter>;

inline void report_progress(const ProgressCallback& cb, std::uint64_t bytes_so_far) {
  if (cb) cb->report(bytes_so_far);
}

}  // namespace kel
