// What copies and downloads make of the local side, through the keys of the event loop: a copy
// keeps its source's permission bits whatever the umask, a user's own "x.kel-part" beside
// the destination comes through every kind of transfer byte for byte, and a file whose name is
// as long as a name can be copies and downloads as any other.
#include <functional>
#include <vector>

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

// Names up to the longest a folder takes, where "name.kel-part" would not fit, each with the
// user's own file of the shorter temporary name it would take first (the name cut between two
// characters, marked "~"), which the transfers must step past and leave alone.
struct LongName {
  std::string name;
  std::string users_part;
};

std::vector<LongName> long_names() {
  std::string kanji;
  for (int i = 0; i < 85; ++i) kanji += "日";  // 255 bytes
  return {
      {std::string(250, 'l'), std::string(245, 'l') + "~.kel-part"},
      {std::string(255, 'm'), std::string(245, 'm') + "~.kel-part"},
      {kanji, kanji.substr(0, 243) + "~.kel-part"},
  };
}

// Every copied file in `folder` and in `folder`/tree, with the user's own files beside them.
std::map<std::string, std::string> long_names_tree() {
  std::map<std::string, std::string> tree;
  unsigned seed = 0;
  for (const LongName& n : long_names()) {
    tree[n.name] = pattern(30'000, seed);
    tree["tree/" + n.name] = pattern(30'000, seed + 1);
    tree[n.users_part] = "the user's own";
    tree["tree/" + n.users_part] = "the user's own, in the tree";
    seed += 2;
  }
  return tree;
}

// The tree with every long content by its size and hash, so that a difference reads briefly.
std::map<std::string, std::string> briefly(std::map<std::string, std::string> tree) {
  for (auto& [path, data] : tree) {
    if (data.size() > 64) {
      data = std::to_string(data.size()) + " bytes, hash " +
             std::to_string(std::hash<std::string>{}(data));
    }
  }
  return tree;
}

TEST_F(LocalFiles, FilesWithTheLongestNamesCopyBesideTheUsersOwnTemporaryFiles) {
  const std::map<std::string, std::string> expected = long_names_tree();
  for (const auto& [path, data] : expected) {
    write((path.ends_with(".kel-part") ? other_ : local_) / path, data);
  }

  // F5 on each file: the copy at once.
  AppState s = local_state(local_, other_);
  for (const LongName& n : long_names()) {
    select(s, n.name);
    loop_.press(s, keys::F5);
    EXPECT_EQ(s.success_message, "Copied: " + n.name) << s.error_message;
  }

  // F5 on the folder: one queued copy per file.
  select(s, "tree");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 3 files for copy");
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 3u + 3u) << s.error_message;

  EXPECT_EQ(briefly(read_tree(other_)), briefly(expected));
}

class GatewayLocalFiles : public DirCopyTest<GatewayAppFixture> {
 protected:
  // F5 on each named object of the active S3 panel, then on its folder "tree", which holds
  // objects of the same names; every download then runs to its end.
  void download_each_and_the_tree(AppState& s, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      select(s, name);
      loop_.press(s, keys::F5);
    }
    select(s, "tree");
    loop_.press(s, std::string(keys::F5) + keys::Enter);
    EXPECT_EQ(s.success_message, "Queued " + std::to_string(names.size()) + " files for download");
    ASSERT_EQ(s.file_operations.size(), 2 * names.size());
    loop_.run_queue(s);
    EXPECT_EQ(count_status(s, 2), 2 * names.size()) << s.error_message;
  }
};

TEST_F(GatewayLocalFiles, ObjectsWithTheLongestNamesDownloadBesideTheUsersOwnTemporaryFiles) {
  const std::string bucket = make_bucket("longname");
  configure_gateway_buckets({bucket});
  const std::map<std::string, std::string> expected = long_names_tree();
  std::string script;
  for (const auto& [path, data] : expected) {
    if (path.ends_with(".kel-part")) {
      write(other_ / path, data);
      continue;
    }
    // The bytes are made on the Python side, as a command line could not hold them all.
    unsigned seed = 0;
    while (pattern(data.size(), seed) != data) ++seed;
    script += "s3.put_object(Bucket=" + py_str(bucket) + ", Key=" + py_str("in/" + path) +
              ", Body=bytes((i * 7 + " + std::to_string(3 + seed) + ") % 256 for i in range(" +
              std::to_string(data.size()) + ")))\n";
  }
  boto3_ok(script);

  AppState s = make_state();
  s.left_panel.set_location(location::S3{"default", bucket, "in/"});
  std::vector<PanelEntry> rows{PanelEntry{std::nullopt, "tree", entry_data::S3Object{"in/tree/", 0},
                                          std::nullopt, EntryKind::Folder}};
  for (const LongName& n : long_names()) {
    rows.push_back(PanelEntry{30'000, n.name, entry_data::S3Object{"in/" + n.name, 30'000},
                              std::nullopt, EntryKind::File});
  }
  s.left_panel.list.set_entries(std::move(rows));
  show_local(s.right_panel, other_);
  s.active_panel = 0;

  std::vector<std::string> names;
  for (const LongName& n : long_names()) names.push_back(n.name);
  download_each_and_the_tree(s, names);

  EXPECT_EQ(briefly(read_tree(other_)), briefly(expected));
}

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

  download_each_and_the_tree(s, {"x.bin"});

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
