// The stop of the whole program: asked once, when a termination signal ends it, it reaches every
// task and every call made with its token, on whatever thread it is asked.
#pragma once

#include <stop_token>

namespace kel::runtime {

namespace detail {
// Never destroyed: the thread that asks it may still run while the process ends through exit().
inline std::stop_source& program_stop_source() {
  static std::stop_source* const source = new std::stop_source;
  return *source;
}
}  // namespace detail

// The token of calls that belong to no task of their own (those made on the thread that draws
// the screen): it is stopped only when a termination signal ends the program, never by F10,
// whose end stops the work it waits for through each task's own stop.
inline std::stop_token program_stop_token() {
  return detail::program_stop_source().get_token();
}

// Stops every task, those started later too, and every call made with program_stop_token().
// Once asked it stays asked.
inline void request_program_stop() {
  detail::program_stop_source().request_stop();
}

}  // namespace kel::runtime
