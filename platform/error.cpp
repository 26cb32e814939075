// Error chains and their console report.
#include "platform/error.hpp"

#include <cstring>

namespace kel {

Error Error::from_errno(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which need not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  // On Linux, ENOENT gives "No such file or directory (os error 2)".
  return Error(std::string(text) + " (os error " + std::to_string(err) + ")");
}

Error Error::from_errno(int err, const std::string& what) {
  // The given message sits on top, with the errno error as its cause.
  return Error(what, from_errno(err));
}

Error Error::stopped(std::string message) {
  Error e(std::move(message));
  // The mark is set only here; errors wrapped around this one keep it through their cause chain.
  e.stopped_ = true;
  return e;
}

bool Error::caused_by_stop() const {
  // Walks the whole chain, so context put above a stopped error still counts as stopped.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->stopped_) return true;
  }
  return false;
}

std::vector<std::string> Error::causes() const {
  std::vector<std::string> out;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) out.push_back(c->message());
  return out;
}

namespace {

// The first line of text continues the current output line, and every later line is prefixed by
// the indent; empty text appends nothing.
void append_indented(std::string& out, const std::string& text, const std::string& indent) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (!first) out += indent;
    out.append(text, start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
    first = false;
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: " + message_ + "\n";
  std::vector<std::string> chain = causes();
  if (chain.empty()) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 1) {
    // A single cause is indented four spaces and not numbered.
    out += "    ";
    append_indented(out, chain[0], "    ");
    out += '\n';
    return out;
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::string num = std::to_string(i);
    // With several causes, numbers from 0 are right-aligned in five columns ("    0: "), and
    // continuation lines are indented seven spaces to sit under the text.
    out += std::string(num.size() < 5 ? 5 - num.size() : 0, ' ') + num + ": ";
    append_indented(out, chain[i], std::string(7, ' '));
    out += '\n';
  }
  return out;
}

}  // namespace kel
