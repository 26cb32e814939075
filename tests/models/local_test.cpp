/*
 * Tests reading a real temporary folder with read_local_folder and turning its items into panel
 * rows with local_entries. It also covers the builders for the mode, drive, profile and bucket
 * lists, and the parent_folder helper. The fixture creates a fresh folder for each test and
 * removes it afterwards, with helpers that write files of a given size and set timestamps. Reads
 * are checked for folders-first byte ordering, symlinks not counted as folders, sizes and times,
 * replaced ill-formed names, and failure on paths that are not readable folders.
 */
#include "models/local.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace kel {
namespace {

namespace fs = std::filesystem;

class LocalFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer; t.data()
    // provides one, and the returned pointer names the created folder.
    std::string t = (fs::temp_directory_path() / "kel-local-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const std::string& name, std::size_t bytes = 0) {
    // Writes the given number of 'x' bytes, so the file's size equals bytes.
    std::ofstream(dir_ / name, std::ios::binary) << std::string(bytes, 'x');
  }
  void set_mtime(const std::string& name, std::int64_t sec, long nsec) {
    // Sets the access and modification times to the same value. With AT_SYMLINK_NOFOLLOW, a link's
    // own times would change rather than its target's.
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::vector<std::string> names() {
    auto items = read_local_folder(dir_);
    // A failed read shows up as a falsy result.
    EXPECT_TRUE(items);
    std::vector<std::string> out;
    for (auto& i : *items) out.push_back(i.name);
    return out;
  }
  fs::path dir_;
};

TEST_F(LocalFolder, FoldersFirstThenByteOrder) {
  touch("b.txt");
  touch("B.txt");
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "A");
  // Folders come first, then byte order within each group: uppercase 'A' (0x41) precedes 'a'
  // (0x61).
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "a", "B.txt", "b.txt"}));
}

TEST_F(LocalFolder, SymlinkToFolderIsNotAFolder) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto items = read_local_folder(dir_);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].name, "real");
  EXPECT_TRUE((*items)[0].is_dir);
  EXPECT_EQ((*items)[1].name, "link");
  // The link is listed, but its is_dir flag is false, so local_entries turns it into a File row.
  EXPECT_FALSE((*items)[1].is_dir);
  auto rows = local_entries(std::move(*items), false);
  EXPECT_EQ(rows[1].kind, EntryKind::File);
}

TEST_F(LocalFolder, SizesDatesAndPaths) {
  touch("five", 5);
  set_mtime("five", 86399, 900000000);  // 1970-01-01 23:59:59.9
  touch("old", 1);
  set_mtime("old", -10, 0);
  fs::create_directory(dir_ / "sub");
  set_mtime("sub", 1700000000, 0);
  auto items = read_local_folder(dir_);
  ASSERT_TRUE(items);
  auto rows = local_entries(std::move(*items), true);
  // With the parent flag set, a '..' row leads, followed by the folder and then the files in byte
  // order.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].kind, EntryKind::Parent);
  EXPECT_EQ(std::get<entry_data::Name>(rows[0].data).name, "..");

  const PanelEntry& sub = rows[1];
  EXPECT_EQ(sub.name, "sub");
  EXPECT_EQ(sub.kind, EntryKind::Folder);
  EXPECT_FALSE(sub.size);
  ASSERT_TRUE(sub.modified);
  EXPECT_EQ(sub.modified->seconds, 1700000000);
  EXPECT_EQ(std::get<entry_data::Local>(sub.data), (entry_data::Local{dir_ / "sub", true}));

  const PanelEntry& five = rows[2];
  EXPECT_EQ(five.size, std::optional<std::uint64_t>(5));
  ASSERT_TRUE(five.modified);
  EXPECT_EQ(five.modified->days_since_epoch(), 0);
  // The 0.9 seconds set above are dropped, so only whole seconds reach the row.
  EXPECT_EQ(five.modified->second_of_day(), 86399u);
  EXPECT_EQ(five.modified->nanos, 0u);

  EXPECT_EQ(rows[3].name, "old");
  // The pre-epoch time of -10 seconds leaves modified empty.
  EXPECT_FALSE(rows[3].modified);
}

TEST_F(LocalFolder, IllFormedNamesAreReplacedButPathsKept) {
  touch("bad\xff.txt");
  auto items = read_local_folder(dir_);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // Only the displayed name replaces the invalid 0xFF byte; the path keeps the raw bytes, so the
  // file can still be found.
  EXPECT_EQ((*items)[0].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_TRUE(fs::exists((*items)[0].path));
}

TEST_F(LocalFolder, UnreadableFolderIsAnError) {
  touch("plain");
  // A regular file and a missing path both make the read fail.
  EXPECT_FALSE(read_local_folder(dir_ / "plain"));
  EXPECT_FALSE(read_local_folder(dir_ / "missing"));
}

TEST(RowBuilders, ModeDrivesProfilesBuckets) {
  auto mode = root_entries();
  ASSERT_EQ(mode.size(), 2u);
  EXPECT_EQ(mode[0].name, "S3 Storage");
  EXPECT_EQ(std::get<entry_data::Mode>(mode[0].data).id, "s3");
  EXPECT_EQ(mode[1].name, "Local Filesystem");
  EXPECT_EQ(std::get<entry_data::Mode>(mode[1].data).id, "local");
  EXPECT_EQ(mode[1].kind, EntryKind::Folder);

  auto drives = drive_entries({"/", "/mnt/usb"});
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].kind, EntryKind::Parent);
  EXPECT_EQ(std::get<entry_data::Drive>(drives[0].data).path, "..");
  // Drive lists get a Parent row first with path "..", and each drive is named by appending ":
  // Drive" to its path.
  EXPECT_EQ(drives[1].name, "/: Drive");
  EXPECT_EQ(drives[2].name, "/mnt/usb: Drive");
  EXPECT_EQ(std::get<entry_data::Drive>(drives[2].data).path, "/mnt/usb");

  // Duplicate profile names are kept rather than merged, giving a parent plus two rows.
  auto profiles = profile_entries({"dev", "dev"});
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].kind, EntryKind::Parent);
  EXPECT_EQ(profiles[2].name, "dev");
  EXPECT_EQ(std::get<entry_data::Name>(profiles[2].data).name, "dev");

  BucketConfig cfg{"logs", {"arn:r"}, "us-east-2", "d", "base/", "http://h", false};
  auto buckets = bucket_entries({cfg});
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[1].name, "logs");
  EXPECT_EQ(buckets[1].kind, EntryKind::Folder);
  // The bucket row carries its whole config, which compares equal to the input, and it has no size
  // or date.
  EXPECT_EQ(std::get<entry_data::Bucket>(buckets[1].data).config(), cfg);
  EXPECT_FALSE(buckets[1].size);
  EXPECT_FALSE(buckets[1].modified);
}

// The parent that decides a re-read folder's ".." row, and the row itself.
TEST(ParentFolder, RootsHaveNoneAndFinalSlashesDoNotCount) {
  struct Case {
    fs::path folder;
    std::optional<fs::path> parent;
  };
  // Trailing slashes are ignored, so "/a/b//" has parent "/a", while "/" and "//" count as roots
  // with no parent.
  const Case cases[] = {
      {"/", std::nullopt},          {"//", std::nullopt},     {"/a", fs::path("/")},
      {"/a/", fs::path("/")},       {"/a/b", fs::path("/a")}, {"/a/b//", fs::path("/a")},
      {"/a b/c", fs::path("/a b")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_folder(c.folder), c.parent) << c.folder;
  }
  LocalDirEntry item{"x", "/a/x", 1, std::nullopt, false};
  // local_entries adds the '..' row only when its flag asks for one.
  auto with = local_entries({item}, true);
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[0].kind, EntryKind::Parent);
  EXPECT_EQ(with[0].name, "..");
  auto without = local_entries({item}, false);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0].name, "x");
}

TEST(Drives, RootComesFirst) {
  // Reads the host's drives, so only that the list is non-empty with root first is checked.
  auto drives = list_drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0], "/");
}

}  // namespace
}  // namespace kel
