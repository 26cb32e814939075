// Tests of the loopback gateway and moto fixtures: objects round trip through boto3, buckets
// are fresh, STS answers, and stop, failed start, restart and a killed test program leave
// nothing behind.
#include "tests/support/s3_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/moto.hpp"
#include "tests/support/spawn.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// Turns each pair of hex digits into one byte, for example "0a41" into "\nA". A lone trailing
// digit is dropped because the loop needs both i and i+1 in range.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Builds every byte value from 0 to 255, three times over, which gives 768 bytes, so a body covers
// NUL, control bytes and bytes that are not valid UTF-8.
std::string all_bytes() {
  std::string data;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 256; ++c) data += static_cast<char>(c);
  }
  return data;
}

// Keys with blanks, non-ASCII text, and leading and trailing spaces, plus bodies with NUL, CR,
// every byte value and nothing at all, must come back unchanged. The script prints keys and bodies
// as hex, so no byte can be lost or split when stdout is parsed by whitespace.
TEST(S3Server, ObjectsRoundTripThroughBoto3WithExactKeys) {
  const std::string bucket = make_bucket("round trip");
  const std::map<std::string, std::string> objects = {
      {"plain.txt", "hello\n"},
      {"folder with blanks/größe ✓ 日本語 😀.bin", all_bytes()},
      {" leading and trailing ", std::string("\0\r\n\0", 4)},
      {"empty", ""},
  };
  // Lines built here carry the indentation of the raw strings they are joined with.
  std::string script = "    bucket = " + py_str(bucket) + "\n";
  for (const auto& [key, body] : objects) {
    script +=
        "    s3.put_object(Bucket=bucket, Key=" + py_str(key) + ", Body=" + py_bytes(body) + ")\n";
  }
  // Keys are read back from list_objects_v2 rather than from the map, so a key the server renamed
  // or added shows up as a mismatch.
  script += R"(
    for item in s3.list_objects_v2(Bucket=bucket)["Contents"]:
        body = s3.get_object(Bucket=bucket, Key=item["Key"])["Body"].read()
        print(item["Key"].encode().hex(), body.hex() or "-", item["Size"])
  )";
  // Each printed line gives three fields: key hex, body hex or "-", and the listed size.
  // Extraction stops at the end of the output or at the first line that does not fit.
  std::istringstream lines(boto3_ok(script));
  std::map<std::string, std::string> listed;
  std::string key_hex, body_hex;
  size_t size = 0;
  while (lines >> key_hex >> body_hex >> size) {
    // An empty body prints as "-", because an empty hex string would leave only two fields and
    // shift every later line.
    std::string body = body_hex == "-" ? "" : unhex(body_hex);
    // The size reported by the listing must agree with the bytes actually read.
    EXPECT_EQ(body.size(), size);
    listed[unhex(key_hex)] = body;
  }
  // Comparing whole maps checks both that no key is missing or extra and that every body matches.
  EXPECT_EQ(listed, objects);
}

// The stems include a duplicate, an empty one, mixed case with punctuation, a punycode-like
// prefix, non-ASCII text and one of over 100 characters. Each must still yield a distinct, valid,
// existing and empty bucket.
TEST(S3Server, MakeBucketGivesDistinctValidEmptyBuckets) {
  const std::vector<std::string> stems = {
      "same",         "same",    "Mixed Case_and spaces!",         "", "x",
      "xn--punycode", "ünïcödé", std::string(100, 'L') + "-tail-",
  };
  // The first and last characters must be lowercase letters or digits, with 1 to 61 characters
  // between them, so names run from 3 to 63 characters.
  const std::regex valid("^[a-z0-9][a-z0-9-]{1,61}[a-z0-9]$");
  std::set<std::string> names;
  std::string script = "    names = [";
  for (const auto& stem : stems) {
    std::string name = make_bucket(stem);
    EXPECT_TRUE(std::regex_match(name, valid)) << name;
    // The regex alone would accept an "xn--" prefix, so it is checked separately.
    EXPECT_FALSE(name.starts_with("xn--")) << name;
    names.insert(name);
    script += py_str(name) + ", ";
  }
  // The set has as many names as there are stems only if the two "same" stems got different
  // buckets.
  EXPECT_EQ(names.size(), stems.size());
  script += R"(]
    existing = {b["Name"] for b in s3.list_buckets()["Buckets"]}
    for name in names:
        print(name, name in existing, s3.list_objects_v2(Bucket=name)["KeyCount"])
  )";
  std::istringstream lines(boto3_ok(script));
  std::string name, exists;
  int count = -1;
  size_t seen = 0;
  while (lines >> name >> exists >> count) {
    ++seen;
    EXPECT_EQ(exists, "True") << name;
    EXPECT_EQ(count, 0) << name;
  }
  // One line per bucket must have been printed. Otherwise short output would skip the checks in
  // the loop and still pass.
  EXPECT_EQ(seen, stems.size());
}

// Assumes the first role and writes with its credentials, then reads the object back through the
// default client. It then chains from the first role's credentials to a second role, which can
// read the object but gets AccessDenied when it writes.
TEST(S3Server, StsGatewayAssumesTheTestRoles) {
  const S3Server& server = s3_server();
  ASSERT_FALSE(server.role_arn.empty());
  const std::string bucket = make_bucket("sts");
  // Only names and outcomes are printed: credentials never reach the test log.
  std::string out = boto3_ok("    bucket = " + py_str(bucket) + R"(
    def creds(answer):
        c = answer["Credentials"]
        return dict(aws_access_key_id=c["AccessKeyId"], aws_secret_access_key=c["SecretAccessKey"],
                    aws_session_token=c["SessionToken"])
    first = sts.assume_role(RoleArn=os.environ["STS_ROLE_ARN"], RoleSessionName="kel-harness")
    print(first["AssumedRoleUser"]["Arn"])
    role_s3 = client("s3", os.environ["STS_ENDPOINT"], **creds(first))
    role_s3.put_object(Bucket=bucket, Key="by-role", Body=b"role data")
    print(s3.get_object(Bucket=bucket, Key="by-role")["Body"].read().decode())
    role_sts = client("sts", os.environ["STS_ENDPOINT"], **creds(first))
    second = role_sts.assume_role(RoleArn=os.environ["STS_ROLE2_ARN"], RoleSessionName="kel-chain")
    reader = client("s3", os.environ["STS_ENDPOINT"], **creds(second))
    print(reader.get_object(Bucket=bucket, Key="by-role")["Body"].read().decode())
    try:
        reader.put_object(Bucket=bucket, Key="by-reader", Body=b"x")
        print("reader wrote")
    except reader.exceptions.ClientError as e:
        print(e.response["Error"]["Code"])
  )");
  // In order: the assumed-role ARN, the object read by the default client, the same object read by
  // the second role, and the error code of that role's refused write.
  EXPECT_EQ(out,
            "arn:aws:sts:::assumed-role/TestRole/kel-harness\n"
            "role data\nrole data\nAccessDenied\n");
}

// A missing /proc entry yields no lines and counts as gone. A State line containing 'Z' counts as
// gone too, since a zombie no longer runs.
bool process_gone(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

bool accepts_connections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Records the daemons' pids and the ports, then stops everything. It checks that no process runs,
// the data directory is removed and both ports refuse connections. The next make_bucket must bring
// up a new cluster holding only its own bucket.
TEST(S3Server, StopLeavesNothingAndTheNextUseStartsAFreshGateway) {
  const S3Server& server = s3_server();
  const std::string old_bucket = make_bucket("before stop");
  const fs::path dir = server.data_dir;
  const int port = server.port, sts_port = server.sts_port;
  std::vector<std::string> pids;
  // Each .pid file holds a pid followed by newlines. The newlines are stripped so that the pid can
  // form a /proc path.
  for (const auto& entry : fs::directory_iterator(dir / "run")) {
    if (entry.path().extension() != ".pid") continue;
    std::ifstream in(entry.path());
    pids.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    while (!pids.back().empty() && pids.back().back() == '\n') pids.back().pop_back();
  }
  ASSERT_EQ(pids.size(), 4u);  // monitor, OSD, two gateways
  ASSERT_TRUE(accepts_connections(port));

  stop_s3_server();
  for (const auto& pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_FALSE(accepts_connections(sts_port));

  const std::string bucket = make_bucket("after stop");
  // server refers into the slot, so after the restart it describes the new gateway, which must use
  // a new data directory.
  EXPECT_NE(server.data_dir, dir);
  std::string out = boto3_ok("print(sorted(b['Name'] for b in s3.list_buckets()['Buckets']))");
  EXPECT_EQ(out, "['" + bucket + "']\n") << "expected a fresh cluster without " << old_bucket;
}

// restart_s3_server records a fatal failure and then throws runtime_error. Catching the exception
// here keeps it from escaping the statement that EXPECT_FATAL_FAILURE runs, so the macro sees only
// the recorded failure.
void restart_without_abort() {
  try {
    restart_s3_server();
  } catch (const std::runtime_error&) {
  }
}

// Pointing the gateway directory at an empty temporary directory, for the inner block only, makes
// the start fail with the expected message. The slot remembers that failure.
TEST(S3Server, FailedStartFailsTheTestAndRestartRecovers) {
  TempDir empty;
  {
    ScopedEnv nowhere("KEL_S3_SERVER_DIR", empty.path().string());
    EXPECT_FATAL_FAILURE(restart_without_abort(), "no gateway start/stop scripts in");
  }
  // restart rather than s3_server(), because restart clears the remembered failure, while get
  // would report it again without trying a new start.
  const S3Server& server = restart_s3_server();
  EXPECT_NE(server.port, 0);
  EXPECT_EQ(boto3_ok("print(len(s3.list_buckets()['Buckets']))"), "0\n");
}

// Skips each moto test, with the reason given, when moto_unavailable reports one.
class MotoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = moto_unavailable()) GTEST_SKIP() << *why;
  }
};

// Checks the same things against the moto server: S3 and STS answer, stopping closes the port and
// removes the data directory, and the next server starts empty.
TEST_F(MotoServer, ServesS3AndStsAndStopLeavesNothing) {
  const S3Server& server = moto_server();
  const std::string bucket = make_bucket(server, "moto bucket");
  const fs::path dir = server.data_dir;
  const int port = server.port;
  std::string out = boto3_ok(server, "    b = " + py_str(bucket) + R"(
    s3.put_object(Bucket=b, Key="k", Body=b"moto data")
    print(s3.get_object(Bucket=b, Key="k")["Body"].read().decode())
    c = sts.assume_role(RoleArn=os.environ["STS_ROLE_ARN"], RoleSessionName="kel")["Credentials"]
    print(bool(c["AccessKeyId"]), sorted(x["Name"] for x in s3.list_buckets()["Buckets"]) == [b])
  )");
  // The first "True" means the access key is not empty; the second means the bucket list is
  // exactly the one bucket made here.
  EXPECT_EQ(out, "moto data\nTrue True\n");
  ASSERT_TRUE(accepts_connections(port));

  stop_moto_server();
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_FALSE(fs::exists(dir));
  const S3Server& fresh = moto_server();
  EXPECT_EQ(boto3_ok(fresh, "print(len(s3.list_buckets()['Buckets']))"), "0\n");
}

// Run alone by the next test: starts moto, tells its port, and dies without any clean-up.
TEST_F(MotoServer, DISABLED_StartThenDieByKill) {
  // The flush is needed because SIGKILL ends the process without flushing stdio, and the parent
  // must read this line.
  std::printf("port %d %s\n", moto_server().port, moto_server().data_dir.c_str());
  std::fflush(stdout);
  // SIGKILL runs no atexit handler and no test environment TearDown, so nothing in this process
  // stops the server.
  raise(SIGKILL);
}

// Runs this executable again with only the disabled test. It checks that the child died by
// SIGKILL, reads the port and directory it printed, and waits for the server to go away by itself.
TEST_F(MotoServer, EndsWithATestProgramKilledMidway) {
  ProcessResult r = run_process({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=MotoServer.DISABLED_StartThenDieByKill"});
  // 128 plus the signal number, which is 137 for SIGKILL.
  EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
  std::size_t at = r.out.find("port ");
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  // The offset 5 skips "port " to reach the number.
  std::istringstream line(r.out.substr(at + 5));
  int port = 0;
  std::string dir;
  line >> port >> dir;
  ASSERT_GT(port, 0);
  // This makes sure the parsed word is the moto data directory and not some other path from the
  // output.
  ASSERT_TRUE(dir.starts_with("/tmp/kel-moto-")) << dir;
  // The server goes once it reads the end of its input; a busy machine may take a while.
  auto gone = [&] { return !accepts_connections(port) && !fs::exists(dir); };
  // Polls every 100 ms until both the port is closed and the directory is gone, or until 120 s
  // pass. The checks below then report whichever one still holds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace kel::testing
