// The process-wide pending directory copy.
#include "app/dir_copy_state.hpp"

#include <mutex>
#include <utility>

namespace kel {

namespace {

std::mutex g_mutex;
DirCopyState g_pending = dir_copy_state::Idle{};

}  // namespace

void store_dir_copy_state(DirCopyState pending) {
  DirCopyState old;
  {
    std::lock_guard lock(g_mutex);
    old = std::exchange(g_pending, std::move(pending));
  }
}

DirCopyState take_dir_copy_state() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_pending, dir_copy_state::Idle{});
}

void clear_dir_copy_state() {
  // The old value is dropped outside the lock.
  DirCopyState old = take_dir_copy_state();
}

DirCopyState peek_dir_copy_state() {
  std::lock_guard lock(g_mutex);
  return g_pending;
}

}  // namespace kel
