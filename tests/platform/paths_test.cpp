/*
 * Checks the Linux path helpers: filtering mount-table text down to real mount points, building
 * the list of drive roots from it, wrapping a command for /bin/sh, and finding the home and
 * configuration folders from the environment.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kel::platform {
namespace {

// Pseudo filesystems such as proc, tmpfs and overlay and the root mount are dropped, the \040
// escape becomes a space, the repeated /media/usb line yields one entry, and the result comes back
// sorted rather than in table order.
TEST(MountPoints, KeepsBlockDevicesAndNetworkSharesOnly) {
  const std::string mounts =
      "/dev/vda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\n"
      "server:/export /srv/nfs nfs4 rw 0 0\n"
      "/dev/sdc1 /media/usb vfat rw 0 0\n"
      "/dev/sdc1 /media/usb vfat rw 0 0\n"
      "overlay /var/lib/x overlay rw 0 0\n";
  std::vector<std::filesystem::path> want = {"/media/usb", "/mnt/my disk", "/srv/nfs"};
  EXPECT_EQ(real_mount_points(mounts), want);
}

TEST(DriveRoots, StartWithRoot) {
  auto roots = drive_roots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots.front(), "/");
}

TEST(DriveRoots, OnlyFoldersAreDrives) {
  // A container binds files such as /etc/hosts from block devices: they are mount points that
  // are no folders, and entering one could only fail.
  namespace fs = std::filesystem;
  std::string t = (fs::temp_directory_path() / "kel-drives-XXXXXX").string();
  // mkdtemp replaces the X's in t's buffer in place and creates the folder, giving each run its
  // own directory.
  const fs::path dir = ::mkdtemp(t.data());
  fs::create_directories(dir / "disk");
  { std::ofstream(dir / "hosts") << "127.0.0.1 localhost\n"; }
  const std::string mounts = "/dev/vda1 " + (dir / "hosts").string() + " ext4 rw 0 0\n" +
                             "/dev/vda1 " + (dir / "disk").string() + " ext4 rw 0 0\n" +
                             "/dev/vda1 " + (dir / "gone").string() + " ext4 rw 0 0\n";
  // "/" leads; of the three mounts only the existing folder is kept, while the plain file and the
  // missing path are left out.
  std::vector<fs::path> want = {"/", dir / "disk"};
  EXPECT_EQ(drive_roots_from(mounts), want);
  fs::remove_all(dir);
}

TEST(ShellCommand, RunsThroughBinSh) {
  std::vector<std::string> want = {"/bin/sh", "-c", "echo hi && exit 3"};
  EXPECT_EQ(shell_command("echo hi && exit 3"), want);
}

TEST(ConfigFolders, FollowEnvironment) {
  const char* old_home = std::getenv("HOME");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copies are taken because setenv may overwrite the storage the getenv pointers refer to.
  std::string saved_home = old_home ? old_home : "";
  std::string saved_xdg = old_xdg ? old_xdg : "";

  setenv("HOME", "/tmp/kel-home", 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(home_dir(), std::filesystem::path("/tmp/kel-home"));
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/tmp/kel-home/.config"));
  setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/tmp/xdg"));
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/tmp/kel-home/.config"));

  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
  if (old_xdg)
    setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kel::platform
