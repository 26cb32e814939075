// The process-wide moto server: a Python child that serves S3 and STS on a port the kernel
// picks, and that ends when the test program closes its end of a socket or dies.
#include "tests/support/moto.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/support/server_slot.hpp"
#include "tests/support/spawn.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Port 0 lets the kernel choose a free port, so no other process can take it between a check
// and the bind. The server stops at the end of its input, when the test program closes the
// socket or dies in any way, and then removes its folder (argv[1]).
constexpr const char* kServerScript = R"(import logging, shutil, sys
logging.getLogger("werkzeug").setLevel(logging.ERROR)
from moto.server import ThreadedMotoServer
server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
server.start()
print(server.get_host_and_port()[1], flush=True)
sys.stdin.buffer.read()
server.stop()
shutil.rmtree(sys.argv[1], ignore_errors=True)
)";

// moto accepts any keys and any role.
constexpr const char* kAccessKey = "KELMOTOTESTACCESSKEY";
constexpr const char* kSecretKey = "kel-moto-test-secret-key";
constexpr const char* kRegion = "us-east-1";

class MotoServer : public detail::RunningServer {
 public:
  static Result<std::unique_ptr<detail::RunningServer>> start();

  ~MotoServer() override {
    if (pid_ > 0) {
      close(link_);
      kill(-pid_, SIGKILL);
      detail::wait_status(pid_);
    }
    std::error_code ec;
    if (!info_.data_dir.empty()) fs::remove_all(info_.data_dir, ec);
  }

  const S3Server& info() const override { return info_; }

 private:
  MotoServer() = default;
  Result<void> start_once();

  S3Server info_;
  pid_t pid_ = -1;
  int link_ = -1;  // our end of the server's standard input
};

std::string file_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the first line the child writes, waiting up to `limit` (a busy machine imports moto
// slowly); none when the child ends or the time runs out first.
std::optional<std::string> first_line(int fd, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

Result<void> MotoServer::start_once() {
  const Result<std::string>& py = detail::python();
  if (!py) return fail(py.error());
  std::string dir_pattern = "/tmp/kel-moto-XXXXXX";
  if (!mkdtemp(dir_pattern.data())) return fail(Error::from_errno(errno, "mkdtemp"));
  info_.data_dir = dir_pattern;
  const fs::path log = info_.data_dir / "moto.log";

  int link[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
    return fail(Error::from_errno(errno, "socketpair"));
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    close(link[0]);
    close(link[1]);
    return fail(Error::from_errno(e, "pipe"));
  }
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto pid = detail::spawn({*py, "-c", kServerScript, info_.data_dir.string()},
                           {{"PYTHONDONTWRITEBYTECODE", "1"}},
                           {.in = link[1], .out = out[1], .err = log_fd}, true);
  close(link[1]);
  close(out[1]);
  if (log_fd >= 0) close(log_fd);
  if (!pid) {
    close(link[0]);
    close(out[0]);
    return fail("cannot start moto", pid.error());
  }
  pid_ = *pid;
  link_ = link[0];
  std::optional<std::string> line = first_line(out[0], 180s);
  close(out[0]);
  int port = 0;
  if (line) port = std::atoi(line->c_str());
  if (port <= 0) return fail("moto did not start:\n" + file_text(log));

  info_.port = info_.sts_port = port;
  info_.s3_endpoint = info_.sts_endpoint = "http://127.0.0.1:" + std::to_string(port);
  info_.access_key = kAccessKey;
  info_.secret_key = kSecretKey;
  info_.region = kRegion;
  info_.role_arn = "arn:aws:iam::123456789012:role/TestRole";
  info_.role2_arn = "arn:aws:iam::123456789012:role/TestRole2";
  info_.curl_config = info_.data_dir / "curl.conf";
  std::ofstream(info_.curl_config) << "user = \"" << kAccessKey << ":" << kSecretKey << "\"\n"
                                   << "aws-sigv4 = \"aws:amz:" << kRegion << ":s3\"\n"
                                   << "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n"
                                   << "silent\nshow-error\nmax-time = 60\n";
  std::fprintf(stderr, "[kel test moto] S3 and STS on 127.0.0.1:%d\n", port);
  return {};
}

Result<std::unique_ptr<detail::RunningServer>> MotoServer::start() {
  std::unique_ptr<MotoServer> server(new MotoServer);
  if (Result<void> started = server->start_once(); !started) return fail(started.error());
  return std::unique_ptr<detail::RunningServer>(std::move(server));
}

detail::ServerSlot& moto_slot() {
  static detail::ServerSlot& slot = detail::ServerSlot::make(&MotoServer::start);
  return slot;
}

}  // namespace

std::optional<std::string> moto_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const Result<std::string>& py = detail::python();
    if (!py) return "moto is not available: " + py.error().report();
    ProcessResult r = run_process({*py, "-c", "import moto.server"});
    if (r.status == 0) return std::nullopt;
    return "moto is not available: " + *py +
           " cannot import moto.server (pip install 'moto[server]'):\n" + r.err;
  }();
  return reason;
}

const S3Server& moto_server(std::source_location where) {
  return moto_slot().get(where);
}

void stop_moto_server() {
  moto_slot().stop();
}

}  // namespace kel::testing
