// Starting and stopping one gateway cluster, with a watchdog process that stops it when the
// test process ends without doing so.
#include "tests/support/gateway.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/support/spawn.hpp"

#ifndef KEL_SOURCE_DIR
#error "KEL_SOURCE_DIR must name the source tree"
#endif

namespace kel::testing::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each attempt reserves a new port block and a new data folder; after three failed attempts, start
// returns one error that joins each attempt's report.
constexpr int kAttempts = 3;

// Waits for the end of its input (the test process closed it or died), first kills the start
// script's process group if it still runs (so that it launches no daemon after the stop), then
// stops the cluster and removes its folder.
constexpr const char* kWatchdogScript = R"(g=
while read -r what id; do
  case $what in run) g=$id ;; done) g= ;; esac
done
[ -n "$g" ] && kill -KILL -- "-$g" 2>/dev/null
exec bash "$1" -d "$2" -r)";

// The KEL_S3_SERVER_DIR variable, when set and non-empty, wins over the shared/s3-server folder
// beside the source tree; both the start and stop scripts must be regular files there.
Result<fs::path> scripts_dir() {
  fs::path dir;
  if (const char* over = std::getenv("KEL_S3_SERVER_DIR"); over && *over) {
    dir = over;
  } else {
    dir = (fs::path(KEL_SOURCE_DIR) / ".." / "shared" / "s3-server").lexically_normal();
  }
  std::error_code ec;
  if (!fs::is_regular_file(dir / "start", ec) || !fs::is_regular_file(dir / "stop", ec)) {
    return fail("no gateway start/stop scripts in " + dir.string() +
                " (set KEL_S3_SERVER_DIR to their folder)");
  }
  return dir;
}

// Keys of their own per cluster: a request that reaches another test process's cluster by a
// port mix-up is refused instead of quietly working on someone else's data.
std::string random_text(size_t n, const std::string& alphabet) {
  // The engine is seeded once per thread from random_device, so threads never share its state and
  // each process draws different keys.
  static thread_local std::mt19937 rng{std::random_device{}()};
  // The range is inclusive at both ends, so every character of `alphabet` can be picked; the
  // alphabet must not be empty.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += alphabet[pick(rng)];
  return s;
}

// Each line is split at its first '=', so "A=b=c" gives A → "b=c". Lines without '=' are skipped,
// a repeated name keeps its last value, and an unreadable file gives an empty map.
std::map<std::string, std::string> read_env_file(const fs::path& file) {
  std::map<std::string, std::string> vars;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

// The files of the log folder are taken in name order, each under a "--- name" line with its last
// five lines. A missing log folder gives empty text, since `ec` absorbs the error.
std::string log_tails(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(dir / "log", ec)) logs.push_back(entry.path());
  std::sort(logs.begin(), logs.end());
  std::string text;
  for (const auto& log : logs) {
    std::ifstream in(log);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
      last.push_back(line);
      // Pushing then dropping the oldest keeps a window of at most five lines, however long the
      // log is.
      if (last.size() > 5) last.pop_front();
    }
    text += "--- " + log.filename().string() + "\n";
    for (const auto& l : last) text += l + "\n";
  }
  return text;
}

// The file is created with mode 0600 because it holds the secret key. A short write counts as
// failure just like a failed open.
Result<void> write_private(const fs::path& file, const std::string& text) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::from_errno(errno, file.string()));
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) return fail("cannot write " + file.string());
  return {};
}

// A signed ListBuckets through `endpoint` proves that our own gateway listens there.
Result<void> check_answers(const fs::path& curl_config, const std::string& endpoint) {
  // The body goes to /dev/null and -w prints only the status code, so r.out is exactly "200" when
  // the signed request succeeds.
  auto r = run_process_for(
      {"curl", "-K", curl_config.string(), "-o", "/dev/null", "-w", "%{http_code}", endpoint + "/"},
      {}, 60s);
  if (r.status != 0 || r.out != "200") {
    return fail("gateway " + endpoint + " does not serve this cluster's user (curl status " +
                std::to_string(r.status) + ", HTTP " + r.out + ")");
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Gateway>> Gateway::start() {
  auto scripts = scripts_dir();
  if (!scripts) return fail(scripts.error());
  std::string errors;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // A failed attempt's Gateway is destroyed at the end of the iteration. Its destructor closes
    // the watchdog socket, so that attempt's cluster is stopped and its folder removed before the
    // next try.
    std::unique_ptr<Gateway> gateway(new Gateway);
    auto started = gateway->start_once(*scripts);
    if (started) return gateway;
    errors += "attempt " + std::to_string(attempt) + ": " + started.error().report() + "\n";
  }
  return fail("cannot start the loopback S3 gateway:\n" + errors);
}

Result<void> Gateway::start_once(const fs::path& scripts) {
  auto ports = PortBlock::reserve();
  if (!ports) return fail(ports.error());
  ports_ = std::move(*ports);

  std::string dir_pattern = "/tmp/kel-s3-XXXXXX";
  if (!mkdtemp(dir_pattern.data())) return fail(Error::from_errno(errno, "mkdtemp"));
  info_.data_dir = dir_pattern;

  // A socket rather than a pipe: telling a dead watchdog something must not raise SIGPIPE here.
  int link[2];
  // SOCK_CLOEXEC keeps link[0] out of later children, whose inherited copy would keep the watchdog
  // from ever seeing the end of its input.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
    return fail(Error::from_errno(errno, "socketpair"));
  }
  // The name "kel-s3-watchdog" becomes $0 of the script, and the stop script and data folder
  // become $1 and $2. link[1] is the watchdog's standard input.
  auto watchdog = spawn({"bash", "-c", kWatchdogScript, "kel-s3-watchdog",
                         (scripts / "stop").string(), info_.data_dir.string()},
                        {}, {.in = link[1]}, true);
  close(link[1]);
  // No watchdog exists yet to remove the folder, so it is removed here.
  if (!watchdog) {
    close(link[0]);
    std::error_code ec;
    fs::remove_all(info_.data_dir, ec);
    return fail("cannot start the gateway's watchdog", watchdog.error());
  }
  // From here on, any failed return leaves the cleanup to the destructor closing this socket.
  watchdog_fd_ = link[0];
  watchdog_pid_ = *watchdog;

  std::string access_key = random_text(20, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  std::string secret_key =
      random_text(40, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  auto began = std::chrono::steady_clock::now();
  // The callback reports the start script's pid as "run <pid>". If the test process dies during
  // the start, the watchdog kills that process group; the following "done" clears the pid so that
  // a finished script's group is never killed.
  auto run =
      run_process_for({"bash", (scripts / "start").string(), "-p", std::to_string(ports_.port()),
                       "-s", std::to_string(ports_.sts_port()), "-d", info_.data_dir.string()},
                      {{"RGW_ACCESS_KEY", access_key}, {"RGW_SECRET_KEY", secret_key}}, 180s,
                      [this](pid_t pid) { tell_watchdog("run " + std::to_string(pid) + "\n"); });
  tell_watchdog("done\n");
  // stdout holds the secret key: only stderr goes into the report.
  if (run.status != 0) {
    return fail("start on port " + std::to_string(ports_.port()) + " failed with status " +
                std::to_string(run.status) + ":\n" + run.err + log_tails(info_.data_dir));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  // Keys the env file lacks read as empty strings through operator[]; only the two endpoints, the
  // access key and the region are checked below.
  auto vars = read_env_file(info_.data_dir / "env");
  info_.s3_endpoint = vars["S3_ENDPOINT"];
  info_.sts_endpoint = vars["STS_ENDPOINT"];
  info_.access_key = vars["AWS_ACCESS_KEY_ID"];
  info_.secret_key = vars["AWS_SECRET_ACCESS_KEY"];
  info_.region = vars["AWS_DEFAULT_REGION"];
  info_.role_arn = vars["STS_ROLE_ARN"];
  info_.role2_arn = vars["STS_ROLE2_ARN"];
  info_.port = ports_.port();
  info_.sts_port = ports_.sts_port();
  if (info_.s3_endpoint.empty() || info_.sts_endpoint.empty() || info_.access_key.empty() ||
      info_.region.empty()) {
    return fail("start wrote an incomplete " + (info_.data_dir / "env").string());
  }

  info_.curl_config = info_.data_dir / "curl.conf";
  std::ostringstream conf;
  // The curl config holds the cluster's credentials and SigV4 signing for the region's s3 service.
  // UNSIGNED-PAYLOAD spares curl hashing a body, and max-time caps each call at 60 s.
  conf << "user = \"" << info_.access_key << ":" << info_.secret_key << "\"\n"
       << "aws-sigv4 = \"aws:amz:" << info_.region << ":s3\"\n"
       << "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n"
       << "silent\nshow-error\nmax-time = 60\n";
  if (auto ok = write_private(info_.curl_config, conf.str()); !ok) return ok;
  // Both the S3 and the STS endpoint must answer this cluster's keys with 200.
  for (const auto& endpoint : {info_.s3_endpoint, info_.sts_endpoint}) {
    if (auto ok = check_answers(info_.curl_config, endpoint); !ok) return ok;
  }
  std::fprintf(stderr, "[kel test gateway] S3 on 127.0.0.1:%d, STS on :%d, started in %.1f s\n",
               info_.port, info_.sts_port, seconds);
  return {};
}

// The result is dropped: a watchdog that has died has nothing left to be told.
void Gateway::tell_watchdog(const std::string& line) {
  (void)!send(watchdog_fd_, line.data(), line.size(), MSG_NOSIGNAL);
}

// Closing the socket ends the watchdog's input, and the watchdog then execs the stop script.
// Waiting on its pid therefore returns only once the cluster is stopped and its folder removed;
// watchdog_fd_ is -1 when no watchdog was spawned.
Gateway::~Gateway() {
  if (watchdog_fd_ >= 0) {
    close(watchdog_fd_);
    wait_status(watchdog_pid_);
  }
}

}  // namespace kel::testing::detail
