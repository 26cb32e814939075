// A limit on the size of the files the test process writes, for tests that need a write to
// stop part of the way through, as on a full disk.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace kel::testing {

// Sets the file size limit until the end of the scope. SIGXFSZ is ignored meanwhile, so that
// a write past the limit fails with "File too large" instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit small = saved_limit_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct sigaction saved_action_ {};
  rlimit saved_limit_{};
};

}  // namespace kel::testing
