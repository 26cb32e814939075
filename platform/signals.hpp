// The termination signals held back on one thread while it makes something that their handler
// must find: a temporary file, a child's process group.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace kel::platform {

// Blocks SIGTERM, SIGHUP, SIGINT and SIGQUIT on the calling thread until the end of the scope.
// Such a signal then reaches another thread, or this one only once the scope has ended.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace kel::platform
