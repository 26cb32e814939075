// The commit observer: a copy taken under a lock, so that a test may replace it while a commit
// calls it.
#include "operations/commit_observer.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace kel {

namespace {

std::mutex g_observer_mutex;
CommitObserver g_observer;
std::atomic<bool> g_observed{false};

}  // namespace

void set_commit_observer(CommitObserver observer) {
  std::lock_guard lock(g_observer_mutex);
  g_observed.store(static_cast<bool>(observer), std::memory_order_release);
  g_observer = std::move(observer);
}

void observe_commit(CommitPoint point, const std::stop_token& stop) {
  if (!g_observed.load(std::memory_order_acquire)) return;
  CommitObserver observer;
  {
    std::lock_guard lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(point, stop);
}

}  // namespace kel
