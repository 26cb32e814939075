// The termination signals: noted in their handler, acted on by a thread of their own.
#include "application/termination.hpp"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "aws/config/services.hpp"
#include "operations/part_file.hpp"
#include "runtime/program_stop.hpp"
#include "tui/terminal.hpp"

namespace kel {

namespace {

// Posted by the handler (sem_post is async-signal-safe) and waited on by the watcher.
sem_t g_signalled;

void on_request(int) noexcept {
  aws::end_shell_commands();
  ::sem_post(&g_signalled);
}

void on_end() noexcept {
  aws::end_shell_commands();
  remove_registered_part_files();
}

}  // namespace

void watch_termination_signals(std::chrono::milliseconds grace) {
  ::sem_init(&g_signalled, 0, 0);
  std::thread([grace] {
    while (::sem_wait(&g_signalled) != 0 && errno == EINTR) {
    }
    runtime::request_program_stop();
    // The screen's thread ends the program itself once the work has stopped; this is for when
    // it is held in a call that does not end in time.
    std::this_thread::sleep_until(tui::termination_time() + grace);
    end_by_termination_signal();
  }).detach();
  tui::set_termination_hooks({&on_request, &on_end});
}

void end_by_termination_signal() {
  static std::atomic_flag ending;
  if (ending.test_and_set()) {
    while (true) ::pause();
  }
  remove_registered_part_files();
  tui::end_by_signal(tui::termination_signal());
}

}  // namespace kel
