// The temporary files of local copies: the table that a termination signal removes (a copy
// names its file while it writes, and a name ends with its writer), the choice of a name that
// no other file holds, so that a user's own "x.kel-part" is never touched, the shorter name of a
// file whose name leaves no room for the ending, and a source that changes while it is copied.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "operations/part_file.hpp"
#include "operations/transfer_tasks.hpp"
#include "platform/text.hpp"
#include "tests/support/file_changes.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/process.hpp"

namespace kel {
namespace {

using testing::mode_of;

namespace fs = std::filesystem;

TEST(PartFiles, ACopyNamesItsTemporaryFileWhileItWrites) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "source.bin") << std::string(100'000, 's');
  const fs::path destination = dir.path() / "copy.bin";
  const fs::path part = dir.path() / "copy.bin.kel-part";
  bool seen = false;
  auto copied = copy_regular_file(dir.path() / "source.bin", destination, [&](std::uint64_t) {
    seen = fs::exists(part);
    // What the termination handler runs, while the copy is under way.
    remove_registered_part_files();
  });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(copied);  // its file is gone, so the copy cannot be renamed into place
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(destination));
}

TEST(PartFiles, ANameEndsWithItsWriterAndAFullTableNamesNoMore) {
  testing::TempDir dir;
  const fs::path kept = dir.path() / "kept.kel-part";
  { PartFileRegistration ended(kept.string()); }
  std::ofstream(kept) << "x";

  // More writers than the table holds: the first ones are named, the rest are left alone.
  std::vector<std::unique_ptr<PartFileRegistration>> live;
  std::vector<fs::path> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(dir.path() / ("f" + std::to_string(i) + ".kel-part"));
    live.push_back(std::make_unique<PartFileRegistration>(paths.back().string()));
    std::ofstream(paths.back()) << "x";
  }
  remove_registered_part_files();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(paths.front()));
  EXPECT_TRUE(fs::exists(paths.back()));
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PartFiles, NamesTakenByTheUserAreSkippedAndNeverTouched) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "source.bin";
  std::ofstream(source) << std::string(100'000, 's');
  const fs::path to = dir.path() / "out";
  fs::create_directories(to);
  std::ofstream(to / "x") << "old x";
  std::ofstream(to / "x.kel-part") << "the user's own";
  std::ofstream(to / "x.1.kel-part") << "the user's too";
  const auto users_files_are_whole = [&] {
    EXPECT_EQ(slurp(to / "x.kel-part"), "the user's own");
    EXPECT_EQ(slurp(to / "x.1.kel-part"), "the user's too");
  };

  // Stopped by a termination signal mid-copy: the handler removes the file the copy made,
  // which is the first free name, and nothing the user made.
  fs::path seen;
  auto stopped = copy_regular_file(source, to / "x", [&](std::uint64_t) {
    for (const auto& e : fs::directory_iterator(to)) {
      if (e.path().filename() == "x.2.kel-part") seen = e.path();
    }
    remove_registered_part_files();
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(seen, to / "x.2.kel-part");
  EXPECT_FALSE(fs::exists(to / "x.2.kel-part"));
  EXPECT_EQ(slurp(to / "x"), "old x");
  users_files_are_whole();

  // Run to its end: the copy is right and only the user's files stay beside it.
  unsigned mode_while_written = 0;
  auto copied = copy_regular_file(
      source, to / "x", [&](std::uint64_t) { mode_while_written = mode_of(to / "x.2.kel-part"); });
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(mode_while_written, 0600u);  // nobody else can read it before it is whole
  EXPECT_EQ(slurp(to / "x"), std::string(100'000, 's'));
  EXPECT_FALSE(fs::exists(to / "x.2.kel-part"));
  users_files_are_whole();
}

// Whatever holds the name "x.kel-part" (a link to a file, a dangling link, a folder, a file
// nobody may write) is neither followed, nor replaced, nor removed.
TEST(PartFiles, WhateverHoldsTheFirstNameIsLeftAsItIs) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "source.bin";
  std::ofstream(source) << "new bytes";
  const fs::path target = dir.path() / "target.txt";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<void(const fs::path&)> check;
  };
  const Case cases[] = {
      {"link to a file",
       [&](const fs::path& p) {
         std::ofstream(target) << "linked";
         fs::create_symlink(target, p);
       },
       [&](const fs::path& p) {
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_EQ(slurp(target), "linked");
       }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir.path() / "nowhere", p); },
       [&](const fs::path& p) {
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
       }},
      {"folder",
       [&](const fs::path& p) {
         fs::create_directories(p);
         std::ofstream(p / "inside") << "in";
       },
       [&](const fs::path& p) { EXPECT_EQ(slurp(p / "inside"), "in"); }},
      {"read-only file",
       [&](const fs::path& p) {
         std::ofstream(p) << "read only";
         fs::permissions(p, fs::perms::owner_read);
       },
       [&](const fs::path& p) {
         EXPECT_EQ(slurp(p), "read only");
         EXPECT_EQ(mode_of(p), 0400u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path to = dir.path() / c.what;
    fs::create_directories(to);
    c.make(to / "f.txt.kel-part");
    auto copied = copy_regular_file(source, to / "f.txt", nullptr);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(slurp(to / "f.txt"), "new bytes");
    EXPECT_FALSE(fs::exists(to / "f.txt.1.kel-part"));
    c.check(to / "f.txt.kel-part");
  }
}

std::string repeated(const std::string& piece, std::size_t times, const std::string& tail = "") {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s + tail;
}

// Names up to the longest a folder takes: where "name.kel-part" or "name.N.kel-part" would not
// fit, the temporary file keeps as much of the front of the name as fits between two
// characters, marked "~"; a name that is not UTF-8 keeps a prefix of its bytes. The counter
// still moves past a user's own files of either form, which stay as they were.
TEST(PartFiles, ALongNameGetsAShorterTemporaryNameOfTheSameKind) {
  constexpr std::size_t kWhole = std::string::npos;
  struct Case {
    const char* what;
    std::string name;
    std::size_t first_keeps;  // bytes of the name in the first candidate; kWhole: all of it
    std::size_t next_keeps;   // ... in "…1.kel-part" and "…2.kel-part"
  };
  const Case cases[] = {
      {"240 bytes", std::string(240, 'a'), kWhole, kWhole},
      {"246 bytes", std::string(246, 'b'), kWhole, 243},
      {"247 bytes", std::string(247, 'c'), 245, 243},
      {"250 bytes", std::string(250, 'd'), 245, 243},
      {"255 bytes", std::string(255, 'e'), 245, 243},
      // Three bytes each: 245 and 243 bytes fall after the 81st character and inside the 82nd.
      {"255 bytes of 日", repeated("日", 85), 243, 243},
      // Two bytes each, an odd limit: 245 would cut the 123rd "é" in half.
      {"255 bytes of é", repeated("é", 127, "x"), 244, 242},
      {"255 bytes of 😀", repeated("😀", 63, "abc"), 244, 240},
      // Latin-1 "é": no character to keep whole, so the cut is at the byte.
      {"255 bytes, not UTF-8", std::string(255, '\xe9'), 245, 243},
      {"255 bytes, cut inside a broken sequence", repeated("\xe6\x97", 127, "z"), 245, 243},
  };
  const auto expected = [](const Case& c, unsigned attempt) {
    const std::string ending =
        (attempt == 0 ? std::string() : "." + std::to_string(attempt)) + ".kel-part";
    const std::size_t keep = attempt == 0 ? c.first_keeps : c.next_keeps;
    return keep == kWhole ? c.name + ending : c.name.substr(0, keep) + "~" + ending;
  };
  testing::TempDir dir;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path to = dir.path() / ("row" + std::to_string(row++));
    fs::create_directories(to);
    platform::UniqueFd folder(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    std::ofstream(to / c.name) << "old";

    // Nothing taken: the first candidate.
    {
      PartFile part(folder.get(), c.name, (to / c.name).string());
      auto made = part.create(0600);
      ASSERT_TRUE(made) << made.error().message();
      EXPECT_EQ(part.temporary_name(), expected(c, 0));
      EXPECT_TRUE(fs::exists(to / part.temporary_name()));
    }

    // The user's own files hold the first two: the third is made, and the rename gives the
    // real name.
    const std::string mine = expected(c, 0), also_mine = expected(c, 1);
    std::ofstream(to / mine) << "the user's own";
    std::ofstream(to / also_mine) << "the user's too";
    PartFile part(folder.get(), c.name, (to / c.name).string());
    auto made = part.create(0600);
    ASSERT_TRUE(made) << made.error().message();
    const std::string made_name = part.temporary_name();
    EXPECT_EQ(made_name, expected(c, 2));
    ASSERT_TRUE(part.write(std::string_view("new bytes")));
    auto committed = part.commit();
    ASSERT_TRUE(committed) << committed.error().message();

    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(to)) {
      files[e.path().filename().string()] = slurp(e.path());
    }
    EXPECT_EQ(files,
              (std::map<std::string, std::string>{
                  {c.name, "new bytes"}, {mine, "the user's own"}, {also_mine, "the user's too"}}));
    for (const std::string& n : {mine, also_mine, made_name}) {
      EXPECT_LE(n.size(), 255u);
      EXPECT_TRUE(n.ends_with(".kel-part")) << n;
      // A name that is UTF-8 never gets a temporary name that is not.
      if (text::is_valid_utf8(c.name)) {
        EXPECT_TRUE(text::is_valid_utf8(n)) << n;
      }
    }
  }
}

// A source that changes after the copy took its size, once its first 8 MiB are written: the copy
// fails naming it, its temporary file is gone and the destination holds what it held. An empty
// source, and the file a link leads to, copy whole, told at the start by their own size.
TEST(PartFiles, ACopyOfASourceThatChangesWhileItIsReadLeavesTheDestinationAlone) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "source.bin";
  const fs::path destination = dir.path() / "copy.bin";
  for (const auto& [change, what] : testing::kFileChanges) {
    SCOPED_TRACE(what);
    std::ofstream(source, std::ios::binary) << std::string(COPY_BUFFER_SIZE + 4'000'000, 's');
    std::ofstream(destination) << "what was here";
    std::vector<std::uint64_t> totals, counts;
    auto copied = copy_regular_file(
        source, destination,
        [&](std::uint64_t n) {
          if (counts.empty()) testing::change_file(source, change);
          counts.push_back(n);
        },
        [&](std::uint64_t n) { totals.push_back(n); });
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), testing::changed_text(source));
    EXPECT_EQ(totals, std::vector<std::uint64_t>{COPY_BUFFER_SIZE + 4'000'000});
    EXPECT_EQ(counts, std::vector<std::uint64_t>{COPY_BUFFER_SIZE});
    EXPECT_EQ(slurp(destination), "what was here");
    EXPECT_FALSE(fs::exists(dir.path() / "copy.bin.kel-part"));
  }

  std::ofstream(dir.path() / "empty");
  fs::create_symlink(source, dir.path() / "link");
  const std::pair<const char*, std::uint64_t> whole[] = {{"empty", 0},
                                                         {"link", fs::file_size(source)}};
  for (const auto& [name, size] : whole) {
    SCOPED_TRACE(name);
    std::vector<std::uint64_t> totals;
    auto copied = copy_regular_file(dir.path() / name, destination, nullptr,
                                    [&](std::uint64_t n) { totals.push_back(n); });
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(*copied, size);
    EXPECT_EQ(totals, std::vector<std::uint64_t>{size});
    EXPECT_EQ(fs::file_size(destination), size);
  }

  // A file of /proc says it is empty and then reads bytes: more than the size it had.
  fs::create_symlink("/proc/self/status", dir.path() / "proc-link");
  std::vector<std::uint64_t> totals;
  auto proc = copy_regular_file(dir.path() / "proc-link", destination, nullptr,
                                [&](std::uint64_t n) { totals.push_back(n); });
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error().message(), testing::changed_text(dir.path() / "proc-link"));
  EXPECT_EQ(totals, std::vector<std::uint64_t>{0});
  EXPECT_EQ(fs::file_size(destination), fs::file_size(source));
  EXPECT_FALSE(fs::exists(dir.path() / "copy.bin.kel-part"));
}

}  // namespace
}  // namespace kel
