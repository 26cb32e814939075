// What copies and downloads make of the local side, through the keys of the event loop: a copy
// keeps its source's permission bits whatever the umask, and a user's own "x.kel-part" beside
// the destination comes through every kind of transfer byte for byte.
#include "tests/application/dir_copy_fixture.hpp"
#include "tests/support/file_modes.hpp"

namespace kel::testing {
namespace {

class LocalFiles : public DirCopyTest<AppFixture> {};

// Name and mode of each source file; the destination of "run.sh" exists beforehand with
// another mode, which the copy does not keep.
const std::pair<const char*, unsigned> kModes[] = {
    {"id_key", 0600}, {"run.sh", 0750}, {"notes.txt", 0644}, {"locked", 0400}};

TEST_F(LocalFiles, ACopyKeepsTheSourcesModeWhateverTheUmask) {
  for (const auto& [name, mode] : kModes) {
    write(local_ / name, std::string("content of ") + name);
    fs::permissions(local_ / name, static_cast<fs::perms>(mode));
    write(local_ / "tree" / name, std::string("content of ") + name);
    fs::permissions(local_ / "tree" / name, static_cast<fs::perms>(mode));
  }
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    fs::remove_all(other_);
    fs::create_directories(other_);
    write(other_ / "run.sh", "old");
    fs::permissions(other_ / "run.sh", static_cast<fs::perms>(0666));

    // F5 on each file: the copy at once.
    AppState s = local_state(local_, other_);
    for (const auto& [name, mode] : kModes) {
      select(s, name);
      loop_.press(s, keys::F5);
      EXPECT_EQ(s.success_message, std::string("Copied: ") + name);
      EXPECT_EQ(read(other_ / name), std::string("content of ") + name);
      EXPECT_EQ(mode_of(other_ / name), mode) << name;
    }

    // F5 on the folder: one queued copy per file.
    select(s, "tree");
    loop_.press(s, std::string(keys::F5) + keys::Enter);
    EXPECT_EQ(s.success_message, "Queued 4 files for copy");
    loop_.run_queue(s);
    EXPECT_EQ(count_status(s, 2), 4u + 4u) << s.error_message;
    for (const auto& [name, mode] : kModes) {
      EXPECT_EQ(read(other_ / "tree" / name), std::string("content of ") + name);
      EXPECT_EQ(mode_of(other_ / "tree" / name), mode) << name;
    }
  }
}

TEST_F(LocalFiles, ACopyLeavesTheUsersOwnTemporaryFileAlone) {
  write(local_ / "x", "new x");
  write(local_ / "tree" / "x", "new tree x");
  write(other_ / "x", "old x");
  write(other_ / "x.kel-part", "the user's own");
  write(other_ / "tree" / "x.kel-part", "the user's own, in the tree");

  AppState s = local_state(local_, other_);
  select(s, "x");
  loop_.press(s, keys::F5);
  EXPECT_EQ(s.success_message, "Copied: x");
  select(s, "tree");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 1 files for copy");
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 2u) << s.error_message;

  EXPECT_EQ(read_tree(other_), (std::map<std::string, std::string>{
                                   {"x", "new x"},
                                   {"x.kel-part", "the user's own"},
                                   {"tree/x", "new tree x"},
                                   {"tree/x.kel-part", "the user's own, in the tree"},
                               }));
}

class GatewayLocalFiles : public DirCopyTest<GatewayAppFixture> {};

TEST_F(GatewayLocalFiles, ADownloadLeavesTheUsersOwnTemporaryFileAlone) {
  const std::string bucket = make_bucket("ownpart");
  configure_gateway_buckets({bucket});
  const std::string data = pattern(20'000);
  boto3_ok(
      "data = bytes((i * 7 + 3) % 256 for i in range(20000))\n"
      "s3.put_object(Bucket=" +
      py_str(bucket) +
      ", Key='in/x.bin', Body=data)\n"
      "s3.put_object(Bucket=" +
      py_str(bucket) + ", Key='in/tree/x.bin', Body=data)\n");
  write(other_ / "x.bin", "old");
  write(other_ / "x.bin.kel-part", "the user's own");
  write(other_ / "x.bin.1.kel-part", "the user's next one");
  write(other_ / "tree" / "x.bin.kel-part", "the user's own, in the tree");

  AppState s = make_state();
  s.left_panel.set_location(location::S3{"default", bucket, "in/"});
  s.left_panel.list.set_entries(
      {PanelEntry{std::nullopt, "tree", entry_data::S3Object{"in/tree/", 0}, std::nullopt,
                  EntryKind::Folder},
       PanelEntry{data.size(), "x.bin", entry_data::S3Object{"in/x.bin", 20'000}, std::nullopt,
                  EntryKind::File}});
  show_local(s.right_panel, other_);
  s.active_panel = 0;

  // F5 on the object, then on the folder of the same object.
  select(s, "x.bin");
  loop_.press(s, keys::F5);
  select(s, "tree");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 1 files for download");
  ASSERT_EQ(s.file_operations.size(), 2u);
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 2u) << s.error_message;

  EXPECT_EQ(read_tree(other_), (std::map<std::string, std::string>{
                                   {"x.bin", data},
                                   {"x.bin.kel-part", "the user's own"},
                                   {"x.bin.1.kel-part", "the user's next one"},
                                   {"tree/x.bin", data},
                                   {"tree/x.bin.kel-part", "the user's own, in the tree"},
                               }));
}

}  // namespace
}  // namespace kel::testing
