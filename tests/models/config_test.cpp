#include "models/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <sstream>
#include <stdexcept>

#include "platform/fd.hpp"
#include "runtime/program_stop.hpp"
#include "tests/support/file_kinds.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/process.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kel-config-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ConfigFile, FullFileRoundTripsByteForByte) {
  std::string text = read_file(fs::path(KEL_SOURCE_DIR) / "tests/models/fixtures/full_config.json");
  ASSERT_FALSE(text.empty());
  auto parsed = parse_config(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->profiles.size(), 2u);
  const BucketConfig& lake = parsed->profiles[0].buckets[0];
  EXPECT_EQ(lake.role_chain.size(), 2u);
  EXPECT_EQ(lake.path_style, std::optional<bool>(false));
  EXPECT_EQ(*lake.description, "Räder \"quoted\" \\ back\tslash\n\x01\x1f");
  EXPECT_EQ(serialize_config(*parsed), text);
}

struct RewriteCase {
  const char* what;
  const char* input;
  const char* output;  // nullptr: the file is invalid
};

class ConfigRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(ConfigRewrite, ReadsAndWritesBack) {
  const RewriteCase& c = GetParam();
  auto parsed = parse_config(c.input);
  if (c.output == nullptr) {
    EXPECT_FALSE(parsed) << "accepted: " << c.input;
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(serialize_config(*parsed), c.output);
}

const char* kEmpty = "{\n  \"profiles\": []\n}";
const char* kOneBucket =
    "{\n  \"profiles\": [\n    {\n      \"name\": \"p\",\n      \"buckets\": [\n        {\n"
    "          \"name\": \"b\",\n          \"region\": \"eu-west-1\"\n        }\n      ]\n"
    "    }\n  ]\n}";

// Nesting far past any limit of the reader, at the root and inside a skipped value.
const std::string kDeepRoot = std::string(100'000, '[') + std::string(100'000, ']');
const std::string kDeepUnknown =
    "{\"profiles\":[],\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
// Deep, yet within what the reader takes.
const std::string kNestedUnknown =
    "{\"profiles\":[],\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "}";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRewrite,
    ::testing::Values(
        RewriteCase{"empty profiles", R"({"profiles": []})", kEmpty},
        RewriteCase{"trailing whitespace", "{\"profiles\":[]} \t\r\n", kEmpty},
        RewriteCase{"bucket with name only",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b"}]}]})", kOneBucket},
        RewriteCase{"null optionals and null path_style",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","description":null,
                       "base_prefix":null,"endpoint_url":null,"path_style":null}],
                       "setup_script":null,"description":null}]})",
                    kOneBucket},
        RewriteCase{"unknown keys skipped",
                    R"({"profiles":[{"name":"p","extra":{"a":[1,2]},"buckets":[{"name":"b",
                       "colour":"red"}]}],"version":3})",
                    kOneBucket},
        RewriteCase{"records as arrays", R"({"profiles":[["p",[["b"]]]]})", kOneBucket},
        RewriteCase{"root as array", R"([[["p",[["b",[],"eu-west-1",null]]]]])", kOneBucket},
        RewriteCase{"empty role chain not written",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","role_chain":[]}]}]})",
                    kOneBucket},
        RewriteCase{"path_style true kept",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","path_style":true}]}]})",
                    "{\n  \"profiles\": [\n    {\n      \"name\": \"p\",\n      \"buckets\": [\n"
                    "        {\n          \"name\": \"b\",\n          \"region\": \"eu-west-1\",\n"
                    "          \"path_style\": true\n        }\n      ]\n    }\n  ]\n}"},
        RewriteCase{"escapes normalised",
                    R"({"profiles":[{"name":"\u00e9\/\b\f\u007f","buckets":[]}]})",
                    "{\n  \"profiles\": [\n    {\n      \"name\": \"é/\\b\\f\x7f\",\n"
                    "      \"buckets\": []\n    }\n  ]\n}"},
        RewriteCase{"profile without buckets", R"({"profiles":[{"name":"p"}]})", nullptr},
        RewriteCase{"missing profiles", R"({})", nullptr},
        RewriteCase{"duplicate key at the root", R"({"profiles":[],"profiles":[]})", nullptr},
        RewriteCase{"duplicate key in a bucket",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","region":"x",
                       "region":"y"}]}]})",
                    nullptr},
        RewriteCase{"byte-order mark", "\xEF\xBB\xBF{\"profiles\":[]}", nullptr},
        RewriteCase{"text after the closing brace", "{\"profiles\":[]} x", nullptr},
        RewriteCase{"second value after the root", "{\"profiles\":[]}{}", nullptr},
        RewriteCase{"number for a name", R"({"profiles":[{"name":1,"buckets":[]}]})", nullptr},
        RewriteCase{"null name", R"({"profiles":[{"name":null,"buckets":[]}]})", nullptr},
        RewriteCase{"null region",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","region":null}]}]})",
                    nullptr},
        RewriteCase{"null role chain",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","role_chain":null}]}]})",
                    nullptr},
        RewriteCase{"number in role chain",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","role_chain":[1]}]}]})",
                    nullptr},
        RewriteCase{"string path_style",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b","path_style":"true"}]}]})",
                    nullptr},
        RewriteCase{"null buckets", R"({"profiles":[{"name":"p","buckets":null}]})", nullptr},
        RewriteCase{"null profiles", R"({"profiles":null})", nullptr},
        RewriteCase{"array record with too many values",
                    R"({"profiles":[["p",[["b",[],"r",null,null,null,null,1]]]]})", nullptr},
        RewriteCase{"array record missing a required value", R"({"profiles":[["p"]]})", nullptr},
        RewriteCase{"root is a string", R"("profiles")", nullptr},
        RewriteCase{"comments are not JSON", "{\"profiles\":[] /* x */}", nullptr},
        RewriteCase{"surrogate pair and NUL escapes",
                    R"({"profiles":[{"name":"\ud83d\ude00\u0000x","buckets":[]}]})",
                    "{\n  \"profiles\": [\n    {\n      \"name\": \"\xF0\x9F\x98\x80\\u0000x\",\n"
                    "      \"buckets\": []\n    }\n  ]\n}"},
        RewriteCase{"lone high surrogate", R"({"profiles":[{"name":"\ud800","buckets":[]}]})",
                    nullptr},
        RewriteCase{"lone low surrogate", R"({"profiles":[{"name":"\udc00","buckets":[]}]})",
                    nullptr},
        RewriteCase{"high surrogate before a letter",
                    R"({"profiles":[{"name":"\ud800\u0041","buckets":[]}]})", nullptr},
        RewriteCase{"surrogates in the wrong order",
                    R"({"profiles":[{"name":"\udc00\ud800","buckets":[]}]})", nullptr},
        RewriteCase{"lone surrogate in a skipped value", R"({"profiles":[],"x":"\ud800"})",
                    nullptr},
        RewriteCase{"raw tab in a string", "{\"profiles\":[],\"x\":\"\t\"}", nullptr},
        RewriteCase{"duplicate key deep in a skipped value",
                    R"({"profiles":[],"x":{"a":[1,{"b":{"c":1,"c":2}}]}})", nullptr},
        RewriteCase{"duplicate key in a skipped object of a record",
                    R"({"profiles":[{"name":"p","buckets":[],"x":{"k":1,"k":1}}]})", nullptr},
        RewriteCase{"duplicate key spelt with an escape", R"({"profiles":[],"\u0070rofiles":[]})",
                    nullptr},
        RewriteCase{"equal keys in different objects",
                    R"({"profiles":[{"name":"p","buckets":[{"name":"b"},{"name":"c"}],
                       "x":{"name":{"name":1}}}]})",
                    "{\n  \"profiles\": [\n    {\n      \"name\": \"p\",\n      \"buckets\": [\n"
                    "        {\n          \"name\": \"b\",\n          \"region\": \"eu-west-1\"\n"
                    "        },\n        {\n          \"name\": \"c\",\n"
                    "          \"region\": \"eu-west-1\"\n        }\n      ]\n    }\n  ]\n}"},
        RewriteCase{"numbers in a skipped value",
                    R"({"profiles":[],"x":[-0,1E+2,1e-400,4.9e-324,18446744073709551615,
                       -9223372036854775808,0.10000000000000000000000000001]})",
                    kEmpty},
        RewriteCase{"number too large for a double", R"({"profiles":[],"x":1e400})", nullptr},
        RewriteCase{"negative number too large", R"({"profiles":[],"x":-1e400})", nullptr},
        RewriteCase{"integer beyond 64 bits", R"({"profiles":[],"x":18446744073709551616})",
                    nullptr},
        RewriteCase{"leading zero", R"({"profiles":[],"x":01})", nullptr},
        RewriteCase{"nothing after the point", R"({"profiles":[],"x":1.})", nullptr},
        RewriteCase{"nested 1000 levels in a skipped value", kNestedUnknown.c_str(), kEmpty},
        RewriteCase{"nested 100000 levels at the root", kDeepRoot.c_str(), nullptr},
        RewriteCase{"nested 100000 levels in a skipped value", kDeepUnknown.c_str(), nullptr},
        RewriteCase{"empty text", "", nullptr}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(ConfigFile, EachKindOfFaultIsNamed) {
  struct Case {
    std::string_view input;
    std::string message;  // a prefix where it ends in ": "
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"profiles\":[]}", "config.json starts with a byte-order mark"},
      {"{\"profiles\":[]} x", "config.json is not valid JSON: "},
      {std::string_view("{\"profiles\":[]}\0", 16), "config.json is not valid JSON: "},
      {R"({"profiles":[],"x":1e400})", "config.json is not valid JSON: "},
      {R"({"profiles":[{"name":"\udc00","buckets":[]}]})", "config.json is not valid JSON: "},
      {kDeepRoot, "config.json is not valid JSON: "},
      {R"({"profiles":[],"x":{"a":{"b":1,"b":1}}})", "config.json has a duplicate key"},
      {R"({"profiles":[{"name":"p"}]})",
       "config.json does not follow the format: missing field `buckets`"},
      {R"({"profiles":[["p",[["b",[],"r",null,null,null,null,1]]]]})",
       "config.json does not follow the format: too many values in a bucket"},
      {R"({"profiles":[["p"]]})",
       "config.json does not follow the format: too few values in a profile"},
      {R"({"profiles":[{"name":"p","buckets":[{"name":"b","region":null}]}]})",
       "config.json does not follow the format: `region` is not a string"},
      {R"({"profiles":[{"name":"p","buckets":[{"name":"b","path_style":1}]}]})",
       "config.json does not follow the format: `path_style` is not a boolean"},
      {R"({"profiles":[{"name":"p","buckets":[{"name":"b","role_chain":{}}]}]})",
       "config.json does not follow the format: `role_chain` is not an array"},
      {R"({"profiles":[{"name":"p","buckets":[{"name":"b","role_chain":[null]}]}]})",
       "config.json does not follow the format: a role ARN is not a string"},
      {R"({"profiles":[1]})",
       "config.json does not follow the format: a profile is neither an "
       "object nor an array"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_config(c.input);
    ASSERT_FALSE(parsed) << c.input.substr(0, 80);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(parsed.error().message().starts_with(c.message)) << parsed.error().message();
    } else {
      EXPECT_EQ(parsed.error().message(), c.message);
    }
  }
}

// An object of many keys is checked for equal keys another way than a record's few.
TEST(ConfigFile, EqualKeysAreFoundAmongMany) {
  std::string keys;
  for (int i = 0; i < 40; ++i) keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string distinct = "{\"profiles\":[],\"x\":{" + keys + "\"last\":0}}";
  EXPECT_TRUE(parse_config(distinct));
  const std::string repeated = "{\"profiles\":[],\"x\":{" + keys + "\"k17\":0}}";
  auto parsed = parse_config(repeated);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "config.json has a duplicate key");
}

// The store reads the file's text where it lies; the same text read from a copy, and text with
// no room behind it, give the same configuration.
TEST(ConfigFile, TextReadInPlaceOrCopiedGivesTheSameResult) {
  std::string text = read_file(fs::path(KEL_SOURCE_DIR) / "tests/models/fixtures/full_config.json");
  std::string roomy = text;
  roomy.reserve(text.size() + kConfigTextPadding);
  std::string tight = text;
  tight.shrink_to_fit();
  auto copied = parse_config(text);
  ASSERT_TRUE(copied);
  auto in_place = parse_config_in_place(std::move(roomy));
  ASSERT_TRUE(in_place);
  EXPECT_EQ(*in_place, *copied);
  auto tight_parsed = parse_config_in_place(std::move(tight));
  ASSERT_TRUE(tight_parsed);
  EXPECT_EQ(*tight_parsed, *copied);
  std::string broken = text.substr(0, text.size() - 1);
  broken.reserve(text.size() + kConfigTextPadding);
  EXPECT_FALSE(parse_config_in_place(std::move(broken)));
}

TEST(ConfigFile, ControlCharactersAreEscapedAndUnicodeIsNot) {
  AppConfig c;
  c.profiles.push_back({"a\x01\x1f\"\\\n\r\t\b\f→", {}, std::nullopt, std::nullopt});
  EXPECT_EQ(serialize_config(c),
            "{\n  \"profiles\": [\n    {\n      \"name\": "
            "\"a\\u0001\\u001f\\\"\\\\\\n\\r\\t\\b\\f→\",\n      \"buckets\": []\n    }\n  ]\n}");
  auto back = parse_config(serialize_config(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(CredentialProfiles, SectionNamesInFileOrder) {
  const std::string text =
      "[default]\n"
      "aws_access_key_id = AKIA\n"
      "  [spaced]  \n"
      "[ inner blanks ]\n"
      "[profile dev]\r\n"
      "[]\n"
      "[commented] # not a section\n"
      "; [comment]\n"
      "key = [value]\n"
      "[default]\n"
      "[last]";
  std::vector<std::string> want = {"default", "spaced", " inner blanks ", "profile dev", "",
                                   "default", "last"};
  EXPECT_EQ(credential_profile_names(text), want);
}

TEST(CredentialProfiles, WindowsLineEndingsGiveTheSameNames) {
  EXPECT_EQ(credential_profile_names("[a]\r\nx=1\r\n[b]\r\n"),
            credential_profile_names("[a]\nx=1\n[b]\n"));
  EXPECT_EQ(credential_profile_names("[a]\r\nx=1\r\n[b]\r\n"),
            (std::vector<std::string>{"a", "b"}));
}

std::vector<std::string> names_of(const std::vector<BucketConfig>& buckets) {
  std::vector<std::string> names;
  for (const BucketConfig& b : buckets) names.push_back(b.name);
  return names;
}

BucketConfig bucket_named(const std::string& name, const std::string& region = "eu-west-1") {
  return {name, {}, region, {}, {}, {}, {}};
}

// The names in a folder, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// What a save leaves in the configuration folder: the file and the lock file of the saves.
const std::vector<std::string> kFileAndLock = {"config.json", "config.json.lock"};

// Each kind of save the forms make, by name.
using Save = std::function<Result<void>(ConfigStore&)>;
const std::pair<const char*, Save> kEverySave[] = {
    {"bucket form", [](ConfigStore& s) { return s.upsert_bucket("p", bucket_named("new")); }},
    {"bucket delete", [](ConfigStore& s) { return s.remove_bucket("p", "b"); }},
    {"profile form", [](ConfigStore& s) { return s.set_profile_details("p", "d", std::nullopt); }},
};

class ConfigStoreTest : public ::testing::Test {
 protected:
  fs::path roaming() const { return tmp.path() / "roaming"; }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path config_file() const { return roaming() / "kel" / "config.json"; }
  ConfigLocations where() const { return {roaming(), home()}; }
  void SetUp() override { fs::create_directories(home()); }

  Result<ConfigStore> load(std::chrono::milliseconds lock_wait = ConfigStore::kSaveLockWait) const {
    return ConfigStore::load(where(), lock_wait);
  }
  // The buckets of "p" as a new load finds them, sorted.
  std::vector<std::string> sorted_saved_buckets() const {
    auto fresh = load();
    if (!fresh) return {"(no load: " + fresh.error().message() + ")"};
    std::vector<std::string> names = names_of(fresh->buckets_of("p"));
    std::ranges::sort(names);
    return names;
  }

  TempDir tmp;
};

TEST_F(ConfigStoreTest, MissingFileLoadsEmptyAndFolderIsPrivate) {
  auto store = load();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store->app_config.profiles.empty());
  EXPECT_TRUE(store->aws_profiles.empty());
  EXPECT_EQ(store->config_path, config_file());
  struct stat st {};
  ASSERT_EQ(::stat((roaming() / "kel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(config_file()));  // first written by the first save
}

TEST_F(ConfigStoreTest, HomeConfigFolderWhenNoRoamingFolder) {
  auto store = ConfigStore::load({std::nullopt, home()});
  ASSERT_TRUE(store);
  EXPECT_EQ(store->config_path, home() / ".config" / "kel" / "config.json");
}

TEST_F(ConfigStoreTest, NoFoldersAtAll) {
  auto store = ConfigStore::load({std::nullopt, std::nullopt});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "Could not find home directory.");
  // The roaming folder alone is not enough: the credentials file lives in the home folder.
  auto no_home = ConfigStore::load({roaming(), std::nullopt});
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().message(), "Could not find home directory.");
}

// A start that cannot make or read the configuration folder names the folder; one stopped by
// config.json names the file.
TEST_F(ConfigStoreTest, UnusableConfigFolderFailsTheLoadNamingIt) {
  write_file(tmp.path() / "afile", "x");
  auto in_a_file = ConfigStore::load({tmp.path() / "afile", home()});
  ASSERT_FALSE(in_a_file);
  EXPECT_EQ(in_a_file.error().message(), "Cannot create configuration folder '" +
                                             (tmp.path() / "afile" / "kel").string() +
                                             "': Not a directory (os error 20)");
  fs::create_directories(tmp.path() / "kel-is-a-file");
  write_file(tmp.path() / "kel-is-a-file" / "kel", "x");
  auto kel_a_file = ConfigStore::load({tmp.path() / "kel-is-a-file", home()});
  ASSERT_FALSE(kel_a_file);
  EXPECT_EQ(kel_a_file.error().message(), "Cannot read configuration folder '" +
                                              (tmp.path() / "kel-is-a-file" / "kel").string() +
                                              "': Not a directory (os error 20)");
  // Root writes into any folder: this one is tried by a user that permissions hold back.
  auto read_only_home = testing::without_privileges(tmp.path(), [&] {
    fs::permissions(home(), fs::perms::owner_read | fs::perms::owner_exec);
    auto loaded = ConfigStore::load({std::nullopt, home()});
    fs::permissions(home(), fs::perms::owner_all);
    return loaded ? std::string("loaded") : loaded.error().message();
  });
  if (read_only_home) {
    EXPECT_EQ(*read_only_home, "Cannot create configuration folder '" +
                                   (home() / ".config" / "kel").string() +
                                   "': Permission denied (os error 13)");
  }
  // config.json that cannot be read as a file, and one that is not UTF-8.
  const std::string named = "Cannot read configuration file '" + config_file().string() + "': ";
  fs::create_directories(config_file());
  auto folder = load();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), named + "not a regular file");
  fs::remove(config_file());
  write_file(config_file(), "{\"profiles\":[{\"name\":\"\xff\",\"buckets\":[]}]}");
  auto not_utf8 = load();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message(), named + "stream did not contain valid UTF-8");
  if (!read_only_home) GTEST_SKIP() << "the read-only home folder: " << read_only_home.error();
}

TEST_F(ConfigStoreTest, OnlyARegularFileOfAtMost64MiBIsRead) {
  fs::create_directories(config_file().parent_path());
  const std::string named = "Cannot read configuration file '" + config_file().string() + "': ";
  auto refused = [&](const std::string& why) {
    auto store = load();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), named + why);
  };

  // A FIFO without a writer would hold the start forever: it is refused at once. Should the
  // load wait all the same, opening the other end lets it go so that the test can fail.
  ASSERT_EQ(::mkfifo(config_file().c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return load(); });
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the load waits on a FIFO";
    int writer = ::open(config_file().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  auto from_fifo = pending.get();
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().message(), named + "not a regular file");
  fs::remove(config_file());

  fs::create_symlink("/dev/zero", config_file());  // would be read without end
  refused("not a regular file");
  fs::remove(config_file());

  fs::create_directory(config_file());
  refused("not a regular file");
  fs::remove(config_file());

  { std::ofstream(config_file()) << ""; }
  fs::resize_file(config_file(), (64u << 20) + 1);  // sparse: nothing is really written
  refused("larger than 64 MiB");
  fs::resize_file(config_file(), 64u << 20);  // at the limit: read, and invalid as JSON
  auto at_limit = load();
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_TRUE(at_limit->app_config.profiles.empty());
}

TEST_F(ConfigStoreTest, LinkedFileIsReadAndSavedThroughItsLink) {
  fs::create_directories(config_file().parent_path());
  const fs::path real = tmp.path() / "dotfiles" / "kel.json";
  fs::create_directories(real.parent_path());
  write_file(real, R"({"profiles":[]})");
  fs::create_symlink("../../dotfiles/kel.json", config_file());
  auto store = load();
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->upsert_bucket("p", BucketConfig{"b", {}, "eu-west-1", {}, {}, {}, {}}));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config_file())));
  EXPECT_EQ(fs::read_symlink(config_file()), "../../dotfiles/kel.json");
  EXPECT_EQ(read_file(real), kOneBucket);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left beside the target but the lock of its saves; the link's folder holds only
  // the link.
  EXPECT_TRUE(fs::equivalent(store->lock_path(), real.parent_path() / "kel.json.lock"));
  EXPECT_EQ(entries_of(real.parent_path()),
            (std::vector<std::string>{"kel.json", "kel.json.lock"}));
  EXPECT_EQ(entries_of(config_file().parent_path()), (std::vector<std::string>{"config.json"}));
}

TEST_F(ConfigStoreTest, SaveWritesExactBytesWithPrivateMode) {
  auto store = load();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->upsert_bucket("p", BucketConfig{"b", {}, "eu-west-1", {}, {}, {}, {}}));
  EXPECT_EQ(read_file(config_file()), kOneBucket);
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->app_config, store->app_config);
  // Nothing is left beside the file but the lock file.
  EXPECT_EQ(entries_of(roaming() / "kel"), kFileAndLock);
}

// A large file is read with the reader's buffers sized up front; every record comes back.
TEST_F(ConfigStoreTest, ManyBucketsLoadBackEqual) {
  auto store = load();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->save_change([](AppConfig& config) {
    ProfileConfig& profile = config.profiles.emplace_back();
    profile.name = "many";
    for (int i = 0; i < 20'000; ++i) {
      profile.buckets.push_back({"bucket-" + std::to_string(i),
                                 {"arn:aws:iam::111111111111:role/r" + std::to_string(i)},
                                 "eu-central-1",
                                 "bucket \"number\" " + std::to_string(i),
                                 std::nullopt,
                                 "http://127.0.0.1:9000",
                                 i % 2 == 0});
    }
  }));
  ASSERT_EQ(store->buckets_of("many").size(), 20'000u);
  ASSERT_GT(fs::file_size(config_file()), 2u << 20);
  auto again = load();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->app_config, store->app_config);
  EXPECT_FALSE(fs::exists(fs::path(config_file()) += ".bak"));

  // One equal key in the last record makes the whole file invalid.
  std::string text = read_file(config_file());
  const std::size_t last = text.rfind("\"region\"");
  text.insert(last, "\"region\": \"x\",\n");
  write_file(config_file(), text);
  EXPECT_FALSE(parse_config(text));
  auto refused = load();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->app_config.profiles.empty());
}

TEST_F(ConfigStoreTest, InvalidFileIsKeptAsBackupBeforeTheFirstSave) {
  fs::create_directories(config_file().parent_path());
  const std::string broken = "{\"profiles\": [ {\"name\": \"hand-edited\" ";
  write_file(config_file(), broken);
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->app_config.profiles.empty());
  EXPECT_EQ(read_file(config_file()), broken);  // loading alone changes nothing

  ASSERT_TRUE(store->upsert_bucket("p", BucketConfig{"b", {}, "eu-west-1", {}, {}, {}, {}}));
  EXPECT_EQ(read_file(config_file()), kOneBucket);
  fs::path bak = config_file();
  bak += ".bak";
  EXPECT_EQ(read_file(bak), broken);

  // Later saves leave the backup alone.
  ASSERT_TRUE(store->upsert_bucket("p", BucketConfig{"c", {}, "eu-west-1", {}, {}, {}, {}}));
  EXPECT_EQ(read_file(bak), broken);
}

TEST_F(ConfigStoreTest, ValidFileLeavesNoBackup) {
  auto store = load();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->upsert_bucket("p", bucket_named("b")));
  auto again = load();
  ASSERT_TRUE(again->upsert_bucket("p", bucket_named("c")));
  fs::path bak = config_file();
  bak += ".bak";
  EXPECT_FALSE(fs::exists(bak));
}

TEST_F(ConfigStoreTest, FailedSaveLeavesThePreviousFileWhole) {
  auto store = load();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->upsert_bucket("p", BucketConfig{"b", {}, "eu-west-1", {}, {}, {}, {}}));
  const std::string before = read_file(config_file());

  BucketConfig big{"big", {}, "eu-west-1", std::string(4096, 'x'), {}, {}, {}};
  auto saved_result = [&] {
    // A file-size limit makes the write stop part of the way through.
    testing::ScopedFileSizeLimit limit(64);
    return store->upsert_bucket("p", big);
  }();

  EXPECT_FALSE(saved_result);
  EXPECT_EQ(read_file(config_file()), before);
  // The store keeps what the file holds, so the next save does not write the failed change.
  EXPECT_EQ(names_of(store->buckets_of("p")), (std::vector<std::string>{"b"}));
  EXPECT_EQ(entries_of(roaming() / "kel"), kFileAndLock) << "the temporary file was left behind";
}

TEST_F(ConfigStoreTest, UpsertReplacesFirstOfEqualNamesAndAppendsOthers) {
  auto store = load();
  ASSERT_TRUE(store);
  store->app_config.profiles.push_back({"p",
                                        {{"dup", {}, "r1", {}, {}, {}, {}},
                                         {"other", {}, "r2", {}, {}, {}, {}},
                                         {"dup", {}, "r3", {}, {}, {}, {}}},
                                        {},
                                        {}});
  ASSERT_TRUE(store->upsert_bucket("p", {"dup", {"arn"}, "new", {}, {}, {}, true}));
  auto buckets = store->buckets_of("p");
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0].region, "new");
  EXPECT_EQ(buckets[0].path_style, std::optional<bool>(true));
  EXPECT_EQ(buckets[2].region, "r3");

  ASSERT_TRUE(store->upsert_bucket("p", {"renamed", {}, "x", {}, {}, {}, {}}));
  EXPECT_EQ(store->buckets_of("p").back().name, "renamed");
  EXPECT_EQ(store->buckets_of("p").size(), 4u);

  ASSERT_TRUE(store->upsert_bucket("fresh", {"b", {}, "x", {}, {}, {}, {}}));
  ASSERT_NE(store->find_profile("fresh"), nullptr);
  EXPECT_FALSE(store->find_profile("fresh")->setup_script);
  EXPECT_EQ(store->app_config.profiles.back().name, "fresh");

  EXPECT_TRUE(store->buckets_of("nobody").empty());
  EXPECT_EQ(store->find_profile("P"), nullptr);  // names match byte for byte

  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->app_config, store->app_config);
}

// Two kel instances on one config.json, each saving in turn: every save is made on the file as
// the other left it, so no record of either is lost, and each store then holds the file.
TEST_F(ConfigStoreTest, TwoStoresOnOneFileKeepEachOthersChanges) {
  auto a = load();
  auto b = load();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->upsert_bucket("p", bucket_named("from-a")));
  ASSERT_TRUE(b->upsert_bucket("p", bucket_named("from-b")));
  EXPECT_EQ(names_of(b->buckets_of("p")), (std::vector<std::string>{"from-a", "from-b"}));
  ASSERT_TRUE(a->set_profile_details("p", "shared", "echo hi"));
  EXPECT_EQ(names_of(a->buckets_of("p")), (std::vector<std::string>{"from-a", "from-b"}));
  ASSERT_TRUE(b->upsert_bucket("p", bucket_named("from-a", "us-east-2")));
  ASSERT_TRUE(a->remove_bucket("p", "from-b"));
  ASSERT_TRUE(b->upsert_bucket("q", bucket_named("only-q")));

  auto fresh = load();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->app_config, b->app_config);
  ASSERT_NE(fresh->find_profile("p"), nullptr);
  EXPECT_EQ(fresh->find_profile("p")->description, std::optional<std::string>("shared"));
  EXPECT_EQ(fresh->find_profile("p")->setup_script, std::optional<std::string>("echo hi"));
  EXPECT_EQ(fresh->buckets_of("p"),
            (std::vector<BucketConfig>{bucket_named("from-a", "us-east-2")}));
  EXPECT_EQ(names_of(fresh->buckets_of("q")), (std::vector<std::string>{"only-q"}));
  EXPECT_FALSE(fs::exists(fs::path(config_file()) += ".bak"));
}

// What another program may have done to the file since the store read it, and what the next
// save then writes: its one change on the file as it is now.
TEST_F(ConfigStoreTest, ASaveIsMadeOnWhatAnotherProgramWrote) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> edit;
    std::vector<std::string> saved;  // the buckets of "p" after adding "mine"
  };
  const Case cases[] = {
      // The same length as before, written in place within the same instant: only the bytes
      // tell it apart.
      {"rewritten in place",
       [](const fs::path& f) {
         std::string text = read_file(f);
         text.replace(text.find("\"old\""), 5, "\"new\"");
         write_file(f, text);
       },
       {"new", "mine"}},
      {"replaced through a rename",
       [](const fs::path& f) {
         write_file(fs::path(f) += ".other", R"({"profiles":[{"name":"p","buckets":[]}]})");
         fs::rename(fs::path(f) += ".other", f);
       },
       {"mine"}},
      {"removed", [](const fs::path& f) { fs::remove(f); }, {"mine"}},
      {"left alone", [](const fs::path&) {}, {"old", "mine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(config_file().parent_path());
    write_file(config_file(), R"({"profiles":[{"name":"p","buckets":[{"name":"old"}]}]})");
    auto store = load();
    ASSERT_TRUE(store);
    c.edit(config_file());
    ASSERT_TRUE(store->upsert_bucket("p", bucket_named("mine")));
    EXPECT_EQ(names_of(store->buckets_of("p")), c.saved);
    auto fresh = load();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->app_config, store->app_config);
  }
}

// A file that can no longer be read as a configuration is never overwritten: every kind of
// save is refused with an error that names the file, nothing is written beside it, and the
// store keeps what it had. Once the file reads again, the save goes through.
TEST_F(ConfigStoreTest, ASaveOverAFileThatNoLongerReadsIsRefusedNamingIt) {
  const std::string named =
      "Configuration not saved: '" + config_file().string() + "' cannot be read";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
    bool whole = true;  // else the start of the error, the reader's own words following
  };
  const Case cases[] = {
      {"broken JSON", [](const fs::path& f) { write_file(f, R"({"profiles": [)"); },
       named + " as a configuration\nconfig.json is not valid JSON: ", false},
      {"not the format", [](const fs::path& f) { write_file(f, R"({"profiles": 1})"); },
       named + " as a configuration\nconfig.json does not follow the format: ", false},
      {"not UTF-8",
       [](const fs::path& f) { write_file(f, "{\"profiles\":[{\"name\":\"\xff\"}]}"); },
       named + " as a configuration\nstream did not contain valid UTF-8"},
      {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       named + "\nnot a regular file"},
      {"folder", [](const fs::path& f) { fs::create_directory(f); },
       named + "\nnot a regular file"},
      {"too large",
       [](const fs::path& f) {
         write_file(f, "");
         fs::resize_file(f, (64u << 20) + 1);
       },
       named + "\nlarger than 64 MiB"},
  };
  for (const Case& c : cases) {
    for (const auto& [save_name, save] : kEverySave) {
      SCOPED_TRACE(std::string(c.name) + ", " + save_name);
      fs::remove_all(roaming());
      fs::create_directories(config_file().parent_path());
      write_file(config_file(), kOneBucket);
      auto store = load();
      ASSERT_TRUE(store);
      const AppConfig before = store->app_config;
      fs::remove(config_file());
      c.make(config_file());
      const std::string bytes = fs::is_regular_file(config_file()) ? read_file(config_file()) : "";
      auto saved = testing::read_without_hanging(config_file(), [&] { return save(*store); });
      ASSERT_FALSE(saved);
      const std::string& error = saved.error().message();
      EXPECT_EQ(c.whole ? error : error.substr(0, c.error.size()), c.error) << error;
      EXPECT_EQ(store->app_config, before);
      if (fs::is_regular_file(config_file())) {
        EXPECT_EQ(read_file(config_file()), bytes);
      }
      EXPECT_EQ(entries_of(config_file().parent_path()), kFileAndLock)
          << "something was written beside the file";
    }
  }

  // Mended by hand, the file is read again and the save is made on it.
  fs::remove_all(config_file());
  write_file(config_file(), kOneBucket);
  auto store = load();
  ASSERT_TRUE(store);
  write_file(config_file(), "not json");
  ASSERT_FALSE(store->upsert_bucket("p", bucket_named("new")));
  write_file(config_file(), R"({"profiles":[{"name":"p","buckets":[{"name":"mended"}]}]})");
  ASSERT_TRUE(store->upsert_bucket("p", bucket_named("new")));
  EXPECT_EQ(names_of(store->buckets_of("p")), (std::vector<std::string>{"mended", "new"}));
}

// A file ignored as invalid at load and mended before the first save is no longer the file to
// keep aside: the save is made on it, and no backup is written.
TEST_F(ConfigStoreTest, InvalidFileMendedBeforeTheFirstSaveIsSavedOnWithoutBackup) {
  fs::create_directories(config_file().parent_path());
  write_file(config_file(), "{\"profiles\": [");
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->app_config.profiles.empty());
  write_file(config_file(), R"({"profiles":[{"name":"p","buckets":[{"name":"kept"}]}]})");
  ASSERT_TRUE(store->upsert_bucket("p", bucket_named("new")));
  EXPECT_EQ(names_of(store->buckets_of("p")), (std::vector<std::string>{"kept", "new"}));
  EXPECT_FALSE(fs::exists(fs::path(config_file()) += ".bak"));
}

// Sixty saves in a row, each adding a bucket of its own to "p"; the errors of those that failed.
std::vector<std::string> add_sixty(ConfigStore& store, const std::string& prefix) {
  std::vector<std::string> errors;
  for (int i = 0; i < 60; ++i) {
    if (auto saved = store.upsert_bucket("p", bucket_named(prefix + std::to_string(i))); !saved) {
      errors.push_back(saved.error().message());
    }
  }
  return errors;
}

// The buckets two add_sixty runs leave when no save is lost, sorted.
std::vector<std::string> all_sixty_of(const std::string& one, const std::string& other) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back(one + std::to_string(i));
    names.push_back(other + std::to_string(i));
  }
  std::ranges::sort(names);
  return names;
}

// Two stores saving as fast as they can, in two threads of one program: no save is made
// between another's read and its rename, so every one of the 120 records is kept.
TEST_F(ConfigStoreTest, TwoStoresSavingAtOnceInOneProgramKeepEveryRecord) {
  // Only the records are in question here, not how long a save may wait.
  auto a = load(std::chrono::minutes(10));
  auto b = load(std::chrono::minutes(10));
  ASSERT_TRUE(a && b);
  std::latch start(2);
  auto run = [&](ConfigStore& store, std::string prefix) {
    start.arrive_and_wait();
    return add_sixty(store, prefix);
  };
  auto from_a = std::async(std::launch::async, run, std::ref(*a), "a");
  auto from_b = std::async(std::launch::async, run, std::ref(*b), "b");
  EXPECT_EQ(from_a.get(), std::vector<std::string>{});
  EXPECT_EQ(from_b.get(), std::vector<std::string>{});
  EXPECT_EQ(sorted_saved_buckets(), all_sixty_of("a", "b"));
}

// The same with the other store in a program of its own.
TEST_F(ConfigStoreTest, TwoProgramsSavingAtOnceKeepEveryRecord) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  testing::ChildProcess child([&] {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) return std::string("no start");
    auto store = load(std::chrono::minutes(10));
    if (!store) return store.error().message();
    std::string errors;
    for (const std::string& e : add_sixty(*store, "child")) errors += e + "\n";
    return errors;
  });
  ::close(go[0]);
  auto store = load(std::chrono::minutes(10));
  ASSERT_TRUE(store);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(add_sixty(*store, "parent"), std::vector<std::string>{});
  EXPECT_EQ(child.result(), "");
  EXPECT_EQ(sorted_saved_buckets(), all_sixty_of("parent", "child"));
}

// While another program holds the lock, every kind of save is refused once its wait is over,
// naming the file and writing nothing; once the lock is let go, the save goes through.
TEST_F(ConfigStoreTest, ASaveWhileAnotherHoldsTheLockIsRefusedNamingTheFile) {
  auto first = load();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->save_lock_wait(), std::chrono::seconds(5));
  ASSERT_TRUE(first->upsert_bucket("p", bucket_named("b")));
  const std::string bytes = read_file(config_file());
  EXPECT_EQ(first->lock_path(), fs::path(config_file()) += ".lock");

  platform::UniqueFd held(::open(first->lock_path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  // A bound, not a pace: the lock is held for as long as the test runs.
  auto store = load(std::chrono::milliseconds(100));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->save_lock_wait(), std::chrono::milliseconds(100));
  for (const auto& [name, save] : kEverySave) {
    SCOPED_TRACE(name);
    auto refused = save(*store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Configuration not saved: '" + config_file().string() +
                                             "' is being saved by another program");
    EXPECT_EQ(read_file(config_file()), bytes);
    EXPECT_EQ(names_of(store->buckets_of("p")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(entries_of(config_file().parent_path()), kFileAndLock);
  }

  // Let go while a save may be waiting for it: that save goes through.
  auto patient = load(std::chrono::minutes(10));
  ASSERT_TRUE(patient);
  auto waiting = std::async(std::launch::async,
                            [&] { return patient->upsert_bucket("p", bucket_named("new")); });
  held.reset();
  auto saved = waiting.get();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(names_of(load()->buckets_of("p")), (std::vector<std::string>{"b", "new"}));
}

// The lock file is the user's alone whatever the umask, made by the first save and left there.
TEST_F(ConfigStoreTest, TheLockFileIsMadePrivate) {
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE(mask);
    fs::remove_all(roaming());
    testing::ScopedUmask umask(mask);
    auto store = load();
    ASSERT_TRUE(store);
    EXPECT_FALSE(fs::exists(store->lock_path()));  // loading alone makes nothing
    ASSERT_TRUE(store->upsert_bucket("p", bucket_named("b")));
    EXPECT_EQ(testing::mode_of(store->lock_path()), 0600u);
    EXPECT_EQ(fs::file_size(store->lock_path()), 0u);
    ASSERT_TRUE(store->upsert_bucket("p", bucket_named("c")));
    EXPECT_EQ(testing::mode_of(store->lock_path()), 0600u);
  }
}

// A lock file that is not a regular file of one link where it stands is never used: a symbolic
// link is not followed, whether its target is there or not, a hard link to a file elsewhere is
// not taken, and a FIFO is not waited on. The save is refused naming the lock file, and nothing
// is created or changed through it.
TEST_F(ConfigStoreTest, ALockFileThatIsNotARegularFileOfOneLinkIsNeverUsed) {
  const fs::path elsewhere = tmp.path() / "elsewhere";
  const fs::path target = elsewhere / "target";
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock)> make;
    std::string reason;
  };
  auto link_to = [&](unsigned mode) {
    return [&, mode](const fs::path& lock) {
      write_file(target, "not ours\n");
      fs::permissions(target, static_cast<fs::perms>(mode));
      fs::create_symlink(target, lock);
    };
  };
  const Case cases[] = {
      {"a link to a 0644 file", link_to(0644), "it is a symbolic link"},
      {"a link to a 0755 file", link_to(0755), "it is a symbolic link"},
      {"a dangling link", [&](const fs::path& lock) { fs::create_symlink(target, lock); },
       "it is a symbolic link"},
      {"a hard link to a 0644 file",
       [&](const fs::path& lock) {
         write_file(target, "not ours\n");
         fs::permissions(target, static_cast<fs::perms>(0644));
         fs::create_hard_link(target, lock);
       },
       "it has other links"},
      {"a FIFO", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(roaming());
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    auto store = load();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->upsert_bucket("p", bucket_named("b")));
    const std::string bytes = read_file(config_file());
    const fs::path lock = store->lock_path();
    fs::remove(lock);
    c.make(lock);
    const unsigned target_mode = testing::mode_of(target);
    const bool target_there = fs::exists(fs::symlink_status(target));
    const std::string target_bytes = target_there ? read_file(target) : "";
    const auto target_links = target_there ? fs::hard_link_count(target) : 0;

    for (const auto& [name, save] : kEverySave) {
      SCOPED_TRACE(name);
      auto refused = save(*store);
      EXPECT_EQ(refused ? std::string("saved") : refused.error().message(),
                "Configuration not saved: '" + config_file().string() +
                    "' cannot be written\nCannot lock '" + lock.string() + "': " + c.reason);
    }
    EXPECT_EQ(read_file(config_file()), bytes);
    EXPECT_EQ(names_of(store->buckets_of("p")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(entries_of(config_file().parent_path()), kFileAndLock);
    EXPECT_EQ(fs::exists(fs::symlink_status(target)), target_there);
    EXPECT_EQ(testing::mode_of(target), target_mode);
    if (target_there) {
      EXPECT_EQ(read_file(target), target_bytes);
      EXPECT_EQ(fs::hard_link_count(target), target_links);
    }
    EXPECT_EQ(entries_of(elsewhere).size(), target_there ? 1u : 0u);
  }
}

// A file as the system knows it, whatever names it has now.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const platform::UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// How many of this process's descriptors are open on `file`.
std::size_t times_open(const FileId& file) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == file) ++n;
  }
  return n;
}

// Whether `seen` came to hold before `save` ended.
bool seen_before_end(const std::future<Result<void>>& save, const std::function<bool()>& seen) {
  for (;;) {
    if (seen()) return true;
    if (save.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
  }
}

platform::UniqueFd locked(const fs::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
  return fd;
}

// Another program takes the lock file's name from under a save that waits for its holder: it
// renames a file of its own over it, or removes it and makes it again, and holds the new file's
// lock. Once the first holder lets go, the save finds its lock is on a file no longer named so,
// waits for the new file's holder and is refused after its wait, writing nothing.
TEST_F(ConfigStoreTest, ALockFileReplacedWhileASaveWaitsIsLockedAgainAsItIsNow) {
  auto first = load();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->upsert_bucket("p", bucket_named("b")));
  const std::string bytes = read_file(config_file());
  const fs::path lock = first->lock_path();
  const fs::path beside = fs::path(lock) += ".new";
  struct Case {
    const char* name;
    std::function<platform::UniqueFd()> replace;  // the new file, locked
  };
  const Case cases[] = {
      {"a file renamed over it",
       [&] {
         platform::UniqueFd fd = locked(beside);
         if (::rename(beside.c_str(), lock.c_str()) != 0) fd.reset();
         return fd;
       }},
      {"removed and made again",
       [&] {
         fs::remove(lock);
         return locked(lock);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> outcome;
    // The save's wait has to outlast the steps below; when a busy machine lets it end before
    // the save is seen waiting on each file, the same is tried with a longer one.
    for (auto wait = std::chrono::milliseconds(500); !outcome && wait <= std::chrono::minutes(1);
         wait *= 2) {
      auto store = load(wait);
      ASSERT_TRUE(store);
      platform::UniqueFd holder = locked(lock);
      ASSERT_TRUE(holder);
      const FileId held = id_of(holder);
      auto save = std::async(std::launch::async,
                             [&] { return store->upsert_bucket("p", bucket_named("new")); });
      if (!seen_before_end(save, [&] { return times_open(held) == 2; })) {
        ASSERT_FALSE(save.get());
        continue;
      }
      platform::UniqueFd other = c.replace();
      ASSERT_TRUE(other);
      const FileId now_named = id_of(other);
      holder.reset();
      const bool waited_on_other =
          seen_before_end(save, [&] { return times_open(now_named) == 2; });
      auto saved = save.get();
      if (saved) {
        outcome = "saved";
      } else if (waited_on_other) {
        outcome = saved.error().message();
      }
    }
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "Configuration not saved: '" + config_file().string() +
                            "' is being saved by another program");
    EXPECT_EQ(read_file(config_file()), bytes);
    EXPECT_EQ(entries_of(config_file().parent_path()), kFileAndLock);
  }
  // Nothing holds the lock file as it is now: a save goes through.
  ASSERT_TRUE(first->upsert_bucket("p", bucket_named("after")));
  EXPECT_EQ(sorted_saved_buckets(), (std::vector<std::string>{"after", "b"}));
}

// A save that waits on a lock another program holds ends its wait once the program is ending,
// refused and writing nothing. The program's stop is for good, so in a process of its own.
TEST_F(ConfigStoreTest, ASaveWaitingOnTheLockEndsWhenTheProgramStops) {
  auto first = load();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->upsert_bucket("p", bucket_named("b")));
  const std::string bytes = read_file(config_file());
  testing::ChildProcess child([&] {
    auto store = load(std::chrono::hours(1));
    if (!store) return store.error().message();
    platform::UniqueFd holder = locked(store->lock_path());
    if (!holder) return std::string("not held");
    const FileId held = id_of(holder);
    auto save = std::async(std::launch::async,
                           [&] { return store->upsert_bucket("p", bucket_named("x")); });
    if (!seen_before_end(save, [&] { return times_open(held) == 2; })) return std::string("ended");
    runtime::request_program_stop();
    // A bound on a wait that would otherwise be the save's hour.
    if (save.wait_for(std::chrono::minutes(1)) != std::future_status::ready) std::_Exit(2);
    auto saved = save.get();
    return saved ? std::string("saved") : saved.error().message();
  });
  EXPECT_EQ(child.result(), "Configuration not saved: '" + config_file().string() +
                                "' is being saved by another program");
  EXPECT_EQ(read_file(config_file()), bytes);
}

// Two configuration folders whose config.json are links to one file, one by a relative path and
// one by an absolute one, lock one file beside it: while one store saves, the other's save is
// refused once its wait is over, and after it the other saves on what the first wrote.
TEST_F(ConfigStoreTest, TwoLinksToOneFileTakeOneLock) {
  const fs::path real = tmp.path() / "dotfiles" / "kel.json";
  fs::create_directories(real.parent_path());
  write_file(real, R"({"profiles":[]})");
  const fs::path other_roaming = tmp.path() / "other-roaming";
  fs::create_directories(config_file().parent_path());
  fs::create_directories(other_roaming / "kel");
  fs::create_symlink("../../dotfiles/kel.json", config_file());
  fs::create_symlink(real, other_roaming / "kel" / "config.json");
  auto one = load();
  auto other = ConfigStore::load({other_roaming, home()}, std::chrono::milliseconds(100));
  ASSERT_TRUE(one && other);
  // One file by two paths: through the relative link's folder, and as the absolute link says.
  EXPECT_EQ(fs::weakly_canonical(one->lock_path()), fs::path(real) += ".lock");
  EXPECT_EQ(other->lock_path(), fs::path(real) += ".lock");

  std::optional<Result<void>> while_held;
  auto saved = one->save_change([&](AppConfig& config) {
    config.profiles.push_back({"p", {bucket_named("from-one")}, {}, {}});
    while_held = other->upsert_bucket("p", bucket_named("from-other"));
  });
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(while_held.has_value());
  ASSERT_FALSE(*while_held);
  EXPECT_EQ(while_held->error().message(), "Configuration not saved: '" +
                                               (other_roaming / "kel" / "config.json").string() +
                                               "' is being saved by another program");
  auto after = other->upsert_bucket("p", bucket_named("from-other"));
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(sorted_saved_buckets(), (std::vector<std::string>{"from-one", "from-other"}));
  EXPECT_EQ(entries_of(real.parent_path()),
            (std::vector<std::string>{"kel.json", "kel.json.lock"}));
  EXPECT_EQ(entries_of(config_file().parent_path()), (std::vector<std::string>{"config.json"}));
  EXPECT_EQ(entries_of(other_roaming / "kel"), (std::vector<std::string>{"config.json"}));
}

// A configuration folder that cannot be searched (its files cannot be reached) starts with the
// empty configuration, and its first save is refused naming the file: what the file holds is
// not written over. Permissions do not hold root back, so a user without privileges tries it.
TEST_F(ConfigStoreTest, AFolderThatCannotBeSearchedStartsEmptyAndRefusesItsFirstSave) {
  const fs::path dir = config_file().parent_path();
  const std::string held = R"({"profiles":[{"name":"p","buckets":[{"name":"kept"}]}]})";
  std::vector<std::string> not_run;
  for (unsigned mode : {0600u, 0000u}) {
    SCOPED_TRACE(mode);
    fs::remove_all(roaming());
    fs::create_directories(dir);
    write_file(config_file(), held);
    auto tried = testing::without_privileges(tmp.path(), [&] {
      fs::permissions(dir, static_cast<fs::perms>(mode));
      std::string report;
      auto store = load();
      if (!store) {
        report = "load: " + store.error().message();
      } else {
        report = std::to_string(store->app_config.profiles.size()) + " profiles\n";
        auto saved = store->upsert_bucket("p", bucket_named("new"));
        report += saved ? "saved" : saved.error().message();
      }
      fs::permissions(dir, fs::perms::owner_all);
      return report;
    });
    fs::permissions(dir, fs::perms::owner_all);
    if (!tried) {
      not_run.push_back(tried.error());
      continue;
    }
    EXPECT_EQ(*tried, "0 profiles\nConfiguration not saved: '" + config_file().string() +
                          "' cannot be written\nCannot lock '" + config_file().string() +
                          ".lock': Permission denied (os error 13)");
    EXPECT_EQ(read_file(config_file()), held);
    EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"config.json"}));
  }
  if (!not_run.empty()) GTEST_SKIP() << not_run.front();
}

// Runs `body` in a mount table of its own, so that it may mount over the test's folders; none
// when that cannot be done here (it needs root and a kernel that allows it).
std::optional<std::string> with_own_mounts(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  constexpr std::string_view kNoMounts = "\x01no mount namespace";
  testing::ChildProcess child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string(kNoMounts);
    }
    return body();
  });
  std::string text = child.result();
  if (text == kNoMounts) return std::nullopt;
  return text;
}

// Every save that cannot be written says so, naming the file, and leaves the file and the
// store as they were. Permissions do not hold root back, so the folders without write
// permission are tried by a user without privileges; a read-only mount and a full disk (a
// small tmpfs) need root.
TEST_F(ConfigStoreTest, EverySaveThatCannotBeWrittenNamesTheFile) {
  const fs::path dir = config_file().parent_path();
  const fs::path lock = fs::path(config_file()) += ".lock";
  const fs::path bak = fs::path(config_file()) += ".bak";
  enum class Needs { Nothing, NotRoot, Mounts };
  struct Case {
    const char* name;
    Needs needs;
    std::function<void()> before_load;  // the store's first save, when it is not set
    std::function<void()> make;         // the fault, after the load
    std::string reason;                 // the second line of the error
    std::vector<std::string> buckets_after = {"b"};
    rlim_t file_size_limit = 0;  // during the save, when set
  };
  auto first_save = [&] {
    auto store = load();
    if (!store || !store->upsert_bucket("p", bucket_named("b"))) throw std::runtime_error("save");
  };
  auto make_read_only = [&] {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      throw std::runtime_error("read-only mount");
    }
  };
  const Case cases[] = {
      {"folder without write permission",
       Needs::NotRoot,
       {},
       [&] { fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec); },
       "Permission denied (os error 13)"},
      {"folder without write permission, before the first save made the lock file", Needs::NotRoot,
       [&] {
         first_save();
         fs::remove(lock);
       },
       [&] { fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec); },
       "Cannot lock '" + lock.string() + "': Permission denied (os error 13)"},
      {"folder on a read-only mount",
       Needs::Mounts,
       {},
       make_read_only,
       "Read-only file system (os error 30)"},
      {"folder on a read-only mount, before the first save made the lock file", Needs::Mounts,
       [&] {
         first_save();
         fs::remove(lock);
       },
       make_read_only, "Cannot lock '" + lock.string() + "': Read-only file system (os error 30)"},
      {"full disk", Needs::Mounts,
       [&] {
         if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
           throw std::runtime_error("tmpfs mount");
         }
         first_save();
       },
       [&] {
         // Filled to the last byte.
         int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         const std::string block(4096, 'f');
         while (::write(fd, block.data(), block.size()) > 0) {
         }
         ::close(fd);
       },
       "No space left on device (os error 28)"},
      {"a write that stops part of the way",
       Needs::Nothing,
       {},
       [] {},
       "File too large (os error 27)",
       {"b"},
       64},
      {"lock file's place taken by a folder",
       Needs::Nothing,
       {},
       [&] {
         fs::remove(lock);
         fs::create_directory(lock);
       },
       "Cannot lock '" + lock.string() + "': Is a directory (os error 21)"},
      {"backup's place taken by a folder",
       Needs::Nothing,
       [&] {
         fs::create_directories(dir);
         write_file(config_file(), "{\"profiles\": [");
       },
       [&] { fs::create_directories(bak / "inside"); },
       "Cannot keep it as '" + bak.string() + "': Is a directory (os error 21)",
       {}},
      // The lock beside the link's target cannot be made: nothing is read or written.
      {"linked into a folder that is not there",
       Needs::Nothing,
       {},
       [&] {
         fs::remove(config_file());
         fs::create_symlink("gone/config.json", config_file());
       },
       "Cannot lock '" + (dir / "gone" / "config.json.lock").string() +
           "': No such file or directory (os error 2)"},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(roaming());
    fs::create_directories(dir);
    // What went other than expected, or the error.
    auto attempt = [&]() -> std::string {
      try {
        if (c.before_load) {
          c.before_load();
        } else {
          first_save();
        }
        auto store = load();
        if (!store) return "load: " + store.error().message();
        const std::string bytes = read_file(config_file());
        c.make();
        auto saved = [&] {
          std::optional<testing::ScopedFileSizeLimit> limit;
          if (c.file_size_limit != 0) limit.emplace(c.file_size_limit);
          return store->upsert_bucket("p", bucket_named("new", std::string(4096, 'r')));
        }();
        std::string report = saved ? "saved" : saved.error().message();
        if (fs::is_regular_file(config_file()) && read_file(config_file()) != bytes) {
          report += "\n(the file changed)";
        }
        if (names_of(store->buckets_of("p")) != c.buckets_after) report += "\n(the store changed)";
        for (const std::string& name : entries_of(dir)) {
          if (name.find(".tmp-") != std::string::npos) report += "\n(left behind: " + name + ")";
        }
        return report;
      } catch (const std::exception& e) {
        return std::string("fixture failed: ") + e.what();
      }
    };
    std::string report;
    if (c.needs == Needs::Mounts) {
      auto in_mounts = with_own_mounts(attempt);
      if (!in_mounts) {
        not_run.push_back(std::string(c.name) + ": no mount table of its own here");
        continue;
      }
      report = *in_mounts;
    } else if (c.needs == Needs::NotRoot) {
      auto held_back = testing::without_privileges(tmp.path(), attempt);
      if (!held_back) {
        not_run.push_back(std::string(c.name) + ": " + held_back.error());
        continue;
      }
      report = *held_back;
    } else {
      report = attempt();
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(report, "Configuration not saved: '" + config_file().string() +
                          "' cannot be written\n" + c.reason);
  }
  if (!not_run.empty()) {
    std::string why;
    for (const std::string& n : not_run) why += "\n  " + n;
    GTEST_SKIP() << "cases not run:" << why;
  }
}

TEST(RemoveBucketConfig, RemovesEveryBucketOfTheName) {
  std::vector<BucketConfig> list = {{"a", {}, "r", {}, {}, {}, {}},
                                    {"b", {}, "r", {}, {}, {}, {}},
                                    {"a", {}, "r", {}, {}, {}, {}}};
  remove_bucket_config(list, "a");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "b");
}

TEST_F(ConfigStoreTest, CredentialsFileGivesTheProfileNames) {
  fs::create_directories(home() / ".aws");
  write_file(home() / ".aws" / "credentials", "[default]\r\nkey=1\r\n[profile x]\r\n");
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->aws_profiles, (std::vector<std::string>{"default", "profile x"}));

  write_file(home() / ".aws" / "credentials", "[bad\xc3\x28]\n");
  auto bad = load();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to read AWS credentials file");
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ(bad.error().cause()->message(), "Cannot read '" +
                                                (home() / ".aws" / "credentials").string() +
                                                "': stream did not contain valid UTF-8");
}

// The credentials file read at start is guarded like config.json: anything but a regular file
// of at most 16 MiB fails the start at once with an error that names the file, and a missing
// one gives no profiles, as it always did.
TEST_F(ConfigStoreTest, CredentialsFileOfEveryKind) {
  const fs::path file = home() / ".aws" / "credentials";
  for (const auto& c : testing::file_kind_cases()) {
    SCOPED_TRACE(c.name);
    testing::make_file_kind(file, c.kind, "[one]\n[two]\n", 16u << 20);
    auto store = testing::read_without_hanging(file, [&] { return load(); });
    if (auto why = testing::refusal_of(c.kind, "16 MiB")) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().message(), "Failed to read AWS credentials file");
      ASSERT_NE(store.error().cause(), nullptr);
      EXPECT_EQ(store.error().cause()->message(), "Cannot read '" + file.string() + "': " + *why);
    } else {
      ASSERT_TRUE(store) << store.error().report();
      const std::vector<std::string> names = {"one", "two"};
      EXPECT_EQ(store->aws_profiles,
                c.kind == testing::FileKind::Missing ? std::vector<std::string>() : names);
    }
  }
  fs::remove_all(file);
  fs::create_symlink("/dev/null", file);
  auto from_null = load();
  ASSERT_TRUE(from_null) << from_null.error().report();
  EXPECT_TRUE(from_null->aws_profiles.empty());
}

}  // namespace
}  // namespace kel
