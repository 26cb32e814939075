// POSIX answers to the questions of platform/paths.hpp.
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kel::platform {

namespace fs = std::filesystem;

// $HOME is taken only when it begins with '/', so an empty or relative value falls through to the
// password entry of the real user id.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home);
  }
  // The password entry's strings are written into this buffer; when the lookup fails, finds no
  // entry, or that entry has no absolute folder, the answer is none.
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// $XDG_CONFIG_HOME wins only when absolute; otherwise ~/.config under home_dir(), and none when no
// home is known either.
std::optional<fs::path> roaming_app_data_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg);
  }
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

// The error_code overload reports failure in `ec` instead of throwing, so a deleted or unreachable
// working folder yields none.
std::optional<fs::path> current_dir() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

namespace {

// /proc/mounts writes blanks, tabs, newlines and backslashes as octal escapes.
std::string unescape_mount_field(const std::string& s) {
  // Decodes backslash-plus-three-octal-digit escapes, e.g. "a\040b" becomes "a b" since 0*64+4*8+0
  // = 32; a backslash without three octal digits after it is copied as it is.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Exact, case-sensitive match on the file system type field against the eight names below.
bool is_network_fs(const std::string& type) {
  static const std::array<const char*, 8> kTypes = {"nfs",   "nfs4", "cifs",     "smb3",
                                                    "smbfs", "9p",   "virtiofs", "fuse.sshfs"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

}  // namespace

// Each line's first three blank-separated fields are the source, the mount point and the type; a
// line with fewer fields is skipped.
std::vector<fs::path> real_mount_points(const std::string& mounts_text) {
  std::vector<fs::path> out;
  std::istringstream in(mounts_text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, target, type;
    if (!(fields >> source >> target >> type)) continue;
    // rfind at position 0 is a prefix test: "/dev/sda1 /home ext4" counts as real, "tmpfs /run
    // tmpfs" does not.
    bool real = source.rfind("/dev/", 0) == 0 || is_network_fs(type);
    if (!real) continue;
    fs::path p(unescape_mount_field(target));
    // "/" is left out because drive_roots_from always puts it first; a point mounted twice is kept
    // once.
    if (p == "/" || !p.is_absolute()) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  // Sorting gives path order whatever order the mounts text lists them in.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> drive_roots_from(const std::string& mounts_text) {
  std::vector<fs::path> roots;
  struct stat st {};
  // "/" is offered only when it can be stat'ed.
  if (::stat("/", &st) == 0) roots.emplace_back("/");
  for (auto& p : real_mount_points(mounts_text)) {
    // A file can be mounted too (containers bind /etc/hosts and /etc/resolv.conf): only a
    // folder can be opened as a drive.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back(std::move(p));
  }
  return roots;
}

std::vector<fs::path> drive_roots() {
  // An unreadable mounts file gives empty text, so the roots are then "/" alone.
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  if (in) text << in.rdbuf();
  return drive_roots_from(text.str());
}

std::vector<std::string> shell_command(const std::string& script) {
  // The whole script is a single argument after -c, so the shell does all parsing and the caller
  // needs no quoting.
  return {"/bin/sh", "-c", script};
}

}  // namespace kel::platform
