// Byte progress of transfers: a shared, lock-guarded callable that every report calls with the
// whole count so far, never an increment, and the total the transfer took at its start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kel {

class ProgressReporter {
 public:
  // `total` hears the size a transfer takes at its start, which may differ from the one seen when
  // it was queued; none where the caller keeps its own.
  explicit ProgressReporter(std::function<void(std::uint64_t)> fn,
                            std::function<void(std::uint64_t)> total = {})
      : fn_(std::move(fn)), total_(std::move(total)) {}
  void report(std::uint64_t bytes_so_far) {
    std::lock_guard lock(mutex_);
    if (fn_) fn_(bytes_so_far);
  }
  void report_total(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (total_) total_(bytes);
  }

 private:
  std::mutex mutex_;
  std::function<void(std::uint64_t)> fn_;
  std::function<void(std::uint64_t)> total_;
};

// Absent (null) means no reports.
using ProgressCallback = std::shared_ptr<ProgressReporter>;

inline void report_progress(const ProgressCallback& cb, std::uint64_t bytes_so_far) {
  if (cb) cb->report(bytes_so_far);
}

inline void report_total(const ProgressCallback& cb, std::uint64_t bytes) {
  if (cb) cb->report_total(bytes);
}

}  // namespace kel
