// What kel asks of the operating system about places: home, configuration folder, working
// folder, the roots shown as drives, and how a setup script is handed to the shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kel::platform {

// The user's home folder: $HOME when set and absolute, else the password database.
std::optional<std::filesystem::path> home_dir();

// The per-user roaming settings folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The process working folder; none when it cannot be determined (deleted, unreachable).
std::optional<std::filesystem::path> current_dir();

// The roots offered as "drives": "/" first, then the mount points of real file systems
// (block devices and network shares) that are folders, in path order.
std::vector<std::filesystem::path> drive_roots();
// The same from the text of /proc/self/mounts: "/", then the mount points that are folders.
std::vector<std::filesystem::path> drive_roots_from(const std::string& mounts_text);

// Parses the text of /proc/self/mounts into the mount points of real file systems.
std::vector<std::filesystem::path> real_mount_points(const std::string& mounts_text);

// The argument vector that runs a script through the command interpreter.
std::vector<std::string> shell_command(const std::string& script);

}  // namespace kel::platform
