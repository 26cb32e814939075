// A soak of the transfer queue's task bodies through a faulty network: a loopback proxy between
// kel and the gateway drops connections mid-body, delays answers by seconds, answers 500 and 503
// and cuts responses short, at random. Every transfer must end Completed or Failed with a
// message, every completed destination must hold the source's bytes exactly, no "*.kel-part"
// may stay behind, and peak memory must not grow with the number of transfers.
//
//   soak <work folder> <bucket> [transfers (2000)] [workers (4)] [seed]
//
// The gateway comes from S3_ENDPOINT, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and
// AWS_DEFAULT_REGION. Prints one "name value" line per figure, and an "abort_kept <upload id>"
// line for each upload whose every abort try the proxy kept from the server; bench/soak.sh
// checks the server for multipart uploads left afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "operations/run.hpp"
#include "operations/s3.hpp"
#include "operations/transfer_tasks.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// ---- the faulty proxy

enum class Fault { None, Delay, Status500, Status503, DropRequest, CutResponse };

// The tries of one upload's AbortMultipartUpload that the proxy saw, and those of them that a
// fault kept from the server (an injected 500 or 503, or the request dropped).
struct AbortTries {
  long sent = 0;
  long kept = 0;
};

struct FaultCounts {
  std::atomic<long> connections{0}, requests{0}, delay{0}, status500{0}, status503{0},
      drop_request{0}, cut_response{0};
  // By upload id. kel tries an abort again after such a fault, so only an upload whose every
  // try was kept can stay.
  std::mutex aborts_mutex;
  std::map<std::string, AbortTries> aborts;
};

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int connect_to(const sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One side of a proxied connection, read through a buffer so that heads can be parsed.
struct Peer {
  int fd = -1;
  std::string buf;

  bool fill() {
    char chunk[65536];
    ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(r));
    return true;
  }
  // A head ending in a blank line, without it; none at the end of the stream.
  std::optional<std::string> head() {
    for (;;) {
      std::size_t at = buf.find("\r\n\r\n");
      if (at != std::string::npos) {
        std::string h = buf.substr(0, at + 4);
        buf.erase(0, at + 4);
        return h;
      }
      if (buf.size() > (1 << 20) || !fill()) return std::nullopt;
    }
  }
  std::optional<std::string> line() {
    for (;;) {
      std::size_t at = buf.find("\r\n");
      if (at != std::string::npos) {
        std::string l = buf.substr(0, at + 2);
        buf.erase(0, at + 2);
        return l;
      }
      if (buf.size() > (1 << 20) || !fill()) return std::nullopt;
    }
  }
};

// Sends bytes on to `to`, at most `budget` of them before the cut, when the cut comes
// first. False when the stream ended or was cut.
bool forward(int to, std::string_view first, std::uint64_t& budget) {
  std::size_t n = first.size();
  if (n > budget) {
    send_all(to, first.data(), budget);
    budget = 0;
    return false;
  }
  budget -= n;
  return send_all(to, first.data(), n);
}

bool forward_exact(Peer& from, int to, std::uint64_t count, std::uint64_t& budget) {
  while (count > 0) {
    if (from.buf.empty() && !from.fill()) return false;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, from.buf.size()));
    bool ok = forward(to, std::string_view(from.buf).substr(0, n), budget);
    from.buf.erase(0, n);
    count -= n;
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of a header in a head, names compared without case; "" when absent.
std::string header_value(const std::string& head, const std::string& name) {
  std::string low = lower(head);
  std::size_t at = low.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  std::size_t end = head.find("\r\n", at);
  std::string v = head.substr(at, end - at);
  v.erase(0, v.find_first_not_of(' '));
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

void answer_error(Peer& client, int status, std::uint64_t body_length) {
  const char* code = status == 500 ? "InternalError" : "SlowDown";
  std::string body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>") + code +
                     "</Code><Message>injected by the soak</Message></Error>";
  std::string answer =
      "HTTP/1.1 " + std::to_string(status) +
      (status == 500 ? " Internal Server Error" : " Service Unavailable") +
      "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  send_all(client.fd, answer.data(), answer.size());
  // Reading what the client still sends lets it see the answer instead of a reset.
  ::shutdown(client.fd, SHUT_WR);
  pollfd p{client.fd, POLLIN, 0};
  std::uint64_t drained = client.buf.size();
  while (drained<body_length&& ::poll(&p, 1, 2000)> 0 && client.fill()) {
    drained += client.buf.size();
    client.buf.clear();
  }
}

// The upload id of an AbortMultipartUpload ("DELETE /bucket/key?uploadId=ID"); none for any
// other request.
std::optional<std::string> abort_upload_id(const std::string& head) {
  const std::string line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("DELETE ")) return std::nullopt;
  std::size_t at = line.find("uploadId=");
  if (at == std::string::npos) return std::nullopt;
  at += 9;
  const std::size_t end = line.find_first_of("& ", at);
  const std::string encoded = line.substr(at, end == std::string::npos ? end : end - at);
  std::string id;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      id += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      id += encoded[i];
    }
  }
  return id;
}

struct Plan {
  Fault fault = Fault::None;
  std::uint64_t cut_at = 0;
  std::chrono::milliseconds delay{0};
};

// Relays the requests of one connection one by one, each with the fault its plan draws. The
// request and answer heads are read so that a fault lands inside one exchange: an answer
// delayed before its head, a request body or an answer cut after a number of bytes.
void relay(int client_fd, sockaddr_in upstream_addr, std::function<Plan()> draw,
           FaultCounts& counts) {
  Peer client{client_fd, {}};
  Peer upstream;
  for (;;) {
    std::optional<std::string> request = client.head();
    if (!request) break;
    std::uint64_t length =
        std::strtoull(header_value(*request, "content-length").c_str(), nullptr, 10);
    bool is_head = request->starts_with("HEAD ");
    Plan plan = draw();
    if (std::optional<std::string> id = abort_upload_id(*request)) {
      const bool kept = plan.fault == Fault::Status500 || plan.fault == Fault::Status503 ||
                        plan.fault == Fault::DropRequest;
      std::lock_guard lock(counts.aborts_mutex);
      AbortTries& tries = counts.aborts[*id];
      ++tries.sent;
      if (kept) ++tries.kept;
    }
    if (plan.fault == Fault::Status500 || plan.fault == Fault::Status503) {
      answer_error(client, plan.fault == Fault::Status500 ? 500 : 503, length);
      break;
    }
    if (upstream.fd < 0 && (upstream.fd = connect_to(upstream_addr)) < 0) break;
    // The proxy answers "100 Continue" itself, so the upstream never has to.
    std::string expect = lower(header_value(*request, "expect"));
    if (expect == "100-continue") {
      std::size_t at = lower(*request).find("\r\nexpect:");
      request->erase(at, request->find("\r\n", at + 2) - at);
      send_all(client.fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    }
    std::uint64_t up_budget =
        plan.fault == Fault::DropRequest ? plan.cut_at % (length + 1) : UINT64_MAX;
    if (plan.fault == Fault::DropRequest && length == 0) break;
    if (!send_all(upstream.fd, request->data(), request->size()) ||
        !forward_exact(client, upstream.fd, length, up_budget) ||
        plan.fault == Fault::DropRequest) {
      break;
    }
    std::optional<std::string> answer;
    while ((answer = upstream.head()) && answer->starts_with("HTTP/1.1 1")) {
    }
    if (!answer) break;
    if (plan.fault == Fault::Delay) std::this_thread::sleep_for(plan.delay);
    std::uint64_t down_budget = plan.fault == Fault::CutResponse ? plan.cut_at : UINT64_MAX;
    if (!forward(client.fd, *answer, down_budget)) break;
    int status = std::atoi(answer->c_str() + 9);
    bool close_after = lower(header_value(*answer, "connection")) == "close";
    std::string answer_length = header_value(*answer, "content-length");
    bool ok = true;
    if (is_head || status == 204 || status == 304) {
    } else if (!answer_length.empty()) {
      ok = forward_exact(upstream, client.fd, std::strtoull(answer_length.c_str(), nullptr, 10),
                         down_budget);
    } else if (lower(header_value(*answer, "transfer-encoding")) == "chunked") {
      for (;;) {
        std::optional<std::string> size_line = upstream.line();
        if (!size_line || !(ok = forward(client.fd, *size_line, down_budget))) break;
        std::uint64_t chunk = std::strtoull(size_line->c_str(), nullptr, 16);
        if (chunk == 0) {
          std::optional<std::string> trailer;
          while ((trailer = upstream.line()) && (ok = forward(client.fd, *trailer, down_budget)) &&
                 *trailer != "\r\n") {
          }
          ok = ok && trailer.has_value();
          break;
        }
        if (!(ok = forward_exact(upstream, client.fd, chunk + 2, down_budget))) break;
      }
    } else {
      while (ok && (upstream.buf.empty() ? upstream.fill() : true)) {
        ok = forward(client.fd, upstream.buf, down_budget);
        upstream.buf.clear();
      }
      break;
    }
    if (!ok || close_after) break;
  }
  if (upstream.fd >= 0) ::close(upstream.fd);
  ::close(client.fd);
}

class FaultyProxy {
 public:
  FaultyProxy(sockaddr_in upstream, unsigned seed) : upstream_(upstream), rng_(seed) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 256) != 0) {
      std::perror("proxy");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FaultyProxy() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
  }
  int port() const { return port_; }
  FaultCounts& counts() { return counts_; }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) return;
      counts_.connections++;
      std::thread(
          relay, client, upstream_, [this] { return draw(); }, std::ref(counts_))
          .detach();
    }
  }

  // One request in four carries a fault: each of the five kinds is drawn for one in twenty.
  Plan draw() {
    std::lock_guard lock(rng_mutex_);
    counts_.requests++;
    Plan plan;
    plan.cut_at = std::uniform_int_distribution<std::uint64_t>(0, 4 << 20)(rng_);
    plan.delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 4000)(rng_));
    switch (std::uniform_int_distribution<int>(0, 19)(rng_)) {
      case 0:
        plan.fault = Fault::Delay;
        counts_.delay++;
        break;
      case 1:
        plan.fault = Fault::Status500;
        counts_.status500++;
        break;
      case 2:
        plan.fault = Fault::Status503;
        counts_.status503++;
        break;
      case 3:
        plan.fault = Fault::DropRequest;
        counts_.drop_request++;
        break;
      case 4:
        plan.fault = Fault::CutResponse;
        counts_.cut_response++;
        break;
      default:
        break;
    }
    return plan;
  }

  sockaddr_in upstream_;
  std::mutex rng_mutex_;
  std::mt19937 rng_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  FaultCounts counts_;
};

sockaddr_in parse_loopback_endpoint(const std::string& url) {
  // "http://127.0.0.1:PORT": the gateway of the tests and benchmarks.
  std::size_t colon = url.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!url.starts_with("http://127.0.0.1:")) {
    std::fprintf(stderr, "S3_ENDPOINT must be http://127.0.0.1:<port>\n");
    std::exit(2);
  }
  return addr;
}

// ---- the transfers

// Byte for byte, a piece at a time, so the check itself holds no whole file in memory.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
    if (x.gcount() == 0) return true;
  }
}

void write_random(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  std::string bytes(size, '\0');  // staging only, before any transfer runs
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t v = rng();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(v >> (8 * j));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Source {
  fs::path file;    // the bytes, kept locally
  std::string key;  // the same bytes as an object, for downloads and copies
  std::size_t size = 0;
};

struct Figures {
  std::mutex mutex;
  long completed = 0, failed = 0, other = 0, messageless = 0, mismatched = 0;
  std::uint64_t bytes_compared = 0;
  std::vector<std::string> failures;  // the distinct messages
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <work folder> <bucket> [transfers] [workers] [seed]\n",
                 argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  const std::string bucket = argv[2];
  const int transfers = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int workers = argc > 4 ? std::atoi(argv[4]) : 4;
  const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 13;
  const char* endpoint_env = std::getenv("S3_ENDPOINT");
  const char* region_env = std::getenv("AWS_DEFAULT_REGION");
  if (endpoint_env == nullptr || region_env == nullptr) {
    std::fprintf(stderr, "S3_ENDPOINT and AWS_DEFAULT_REGION name the gateway\n");
    return 2;
  }
  const std::string endpoint = endpoint_env, region = region_env;

  auto direct = kel::S3Manager::create(bucket, {}, "default", region, endpoint, true);
  if (!direct) {
    std::fprintf(stderr, "%s\n", direct.error().report().c_str());
    return 1;
  }
  FaultyProxy proxy(parse_loopback_endpoint(endpoint), seed);
  auto faulty = kel::S3Manager::create(bucket, {}, "default", region,
                                       "http://127.0.0.1:" + std::to_string(proxy.port()), true);
  if (!faulty) {
    std::fprintf(stderr, "%s\n", faulty.error().report().c_str());
    return 1;
  }

  // Sources: small files and files just above the single-request limit (multipart), each also
  // stored as an object through the direct connection.
  std::mt19937_64 rng(seed);
  fs::create_directories(work / "sources");
  fs::create_directories(work / "downloads");
  std::vector<Source> small, large;
  for (int i = 0; i < 48; ++i) {
    bool big = i % 8 == 0;
    std::size_t size = big ? kel::s3_rules::kSingleRequestLimit + 1 + rng() % (3 << 20)
                           : (i == 1 ? 0 : rng() % (256 << 10));
    Source s{work / "sources" / ("src-" + std::to_string(i)), "soak/src-" + std::to_string(i),
             size};
    write_random(s.file, size, rng);
    if (auto up = direct->upload_file(s.file.string(), s.key, nullptr); !up) {
      std::fprintf(stderr, "staging: %s\n", up.error().report().c_str());
      return 1;
    }
    (big ? large : small).push_back(std::move(s));
  }

  Figures figures;
  std::atomic<int> next{0};
  long rss_at_100 = -1;
  std::mutex rss_mutex;
  std::atomic<int> finished{0};
  auto started = std::chrono::steady_clock::now();

  auto verify_object = [&](const std::string& key, const Source& src) -> bool {
    fs::path check =
        work / "downloads" / ("check-" + std::to_string(std::hash<std::string>{}(key)));
    auto got = direct->download_file(key, check.string(), nullptr);
    bool same = got && same_bytes(check, src.file);
    fs::remove(check);
    (void)direct->delete_object(key);
    return same;
  };

  auto worker = [&](int index) {
    std::mt19937_64 wrng(seed * 7919u + static_cast<unsigned>(index));
    for (int n = next++; n < transfers; n = next++) {
      const bool multipart = wrng() % 10 == 0;
      const auto& pool = multipart ? large : small;
      const Source& src = pool[wrng() % pool.size()];
      auto shared = std::make_shared<kel::SharedOperation>();
      std::string dest_key = "soak/out-" + std::to_string(n);
      fs::path dest_file = work / "downloads" / ("out-" + std::to_string(n));
      int kind = n % 3;  // 0 upload, 1 download, 2 copy
      auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
      auto progress = kel::progress_callback(counter);
      if (kind == 0) {
        kel::upload_task(*faulty, src.file.string(), dest_key, progress, shared, {});
      } else if (kind == 1) {
        kel::download_task(*faulty, src.key, dest_file.string(), std::nullopt, progress, shared,
                           {});
      } else {
        kel::s3_copy_task(*faulty, *faulty, bucket, src.key, dest_key, progress, shared, false, {});
      }
      kel::OperationStatus status;
      {
        std::lock_guard lock(shared->mutex);
        status = shared->operation.status;
      }
      bool same = true;
      std::uint64_t compared = 0;
      if (std::holds_alternative<kel::op_status::Completed>(status)) {
        if (kind == 1) {
          same = same_bytes(dest_file, src.file);
        } else {
          same = verify_object(dest_key, src);
        }
        compared = src.size;
      } else if (kind != 1) {
        (void)direct->delete_object(dest_key);  // a copy may have landed though it failed
      }
      fs::remove(dest_file);
      {
        std::lock_guard lock(figures.mutex);
        if (auto* f = std::get_if<kel::op_status::Failed>(&status)) {
          figures.failed++;
          if (f->message.empty()) figures.messageless++;
          if (std::find(figures.failures.begin(), figures.failures.end(), f->message) ==
              figures.failures.end()) {
            figures.failures.push_back(f->message);
          }
        } else if (std::holds_alternative<kel::op_status::Completed>(status)) {
          figures.completed++;
        } else {
          figures.other++;
        }
        if (!same) figures.mismatched++;
        figures.bytes_compared += compared;
      }
      if (++finished == 100) {
        std::lock_guard lock(rss_mutex);
        rss_at_100 = peak_rss_kib();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  long leftovers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.path().filename().string().ends_with(".kel-part")) leftovers++;
  }
  for (const Source& s : small) (void)direct->delete_object(s.key);
  for (const Source& s : large) (void)direct->delete_object(s.key);

  FaultCounts& c = proxy.counts();
  std::printf("transfers %d\n", transfers);
  std::printf("seconds %.1f\n", seconds);
  std::printf("connections %ld\nrequests %ld\n", c.connections.load(), c.requests.load());
  std::printf("faults %ld\n",
              c.delay + c.status500 + c.status503 + c.drop_request + c.cut_response);
  std::printf("faults_delay %ld\nfaults_500 %ld\nfaults_503 %ld\n", c.delay.load(),
              c.status500.load(), c.status503.load());
  std::printf("faults_dropped_request %ld\nfaults_cut_response %ld\n", c.drop_request.load(),
              c.cut_response.load());
  std::printf("completed %ld\nfailed %ld\nunfinished %ld\nfailed_without_message %ld\n",
              figures.completed, figures.failed, figures.other, figures.messageless);
  std::printf("mismatched %ld\nbytes_compared %llu\nkel_part_left %ld\n", figures.mismatched,
              static_cast<unsigned long long>(figures.bytes_compared), leftovers);
  std::printf("peak_rss_kib_at_100 %ld\npeak_rss_kib_at_end %ld\n", rss_at_100, peak_rss_kib());
  for (const std::string& m : figures.failures) std::printf("failure_message %s\n", m.c_str());
  {
    std::lock_guard lock(c.aborts_mutex);
    long tries = 0, tries_kept = 0;
    std::vector<std::string> kept;
    for (const auto& [id, t] : c.aborts) {
      tries += t.sent;
      tries_kept += t.kept;
      if (t.kept == t.sent) kept.push_back(id);
    }
    std::printf("abort_tries %ld\nabort_tries_kept %ld\n", tries, tries_kept);
    std::printf("aborts_kept_from_the_server %zu\n", kept.size());
    for (const std::string& id : kept) std::printf("abort_kept %s\n", id.c_str());
  }
  bool ok = figures.other == 0 && figures.messageless == 0 && figures.mismatched == 0 &&
            leftovers == 0 && figures.completed + figures.failed == transfers;
  return ok ? 0 : 1;
}
