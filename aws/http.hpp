// The HTTP transport under the AWS clients, over libcurl: it only moves bytes. Requests are
// sent as built (no redirects followed, paths never rewritten, TLS always verified), bodies
// stream both ways, and a request ends promptly once its stop token is set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace kel::aws::http {

struct Header {
  std::string name{};
  std::string value{};
};
using Headers = std::vector<Header>;
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name`, compared without case; none when absent.
const std::string* find_header(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string scheme = "https";  // "https" or "http"
  std::string host{};            // as the Host header carries it: name, or name:port
  std::string path = "/";        // percent-encoded, exactly as it goes on the wire
  QueryParams query{};           // names and values before encoding
  Headers headers{};
};

// The query in canonical form: names and values percent-encoded, sorted, "name=value" joined
// by "&". The same text goes on the wire, so what is signed is what is sent.
std::string canonical_query(const QueryParams& query);
std::string request_url(const Request& request);

// Bytes held by the caller for the length of the request; never copied into a second buffer.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const char* data, std::size_t size) : data_(data), size_(size) {}
  ByteView(std::string_view s) : data_(s.data()), size_(s.size()) {}       // NOLINT: implicit view
  ByteView(const std::string& s) : data_(s.data()), size_(s.size()) {}     // NOLINT
  ByteView(std::span<const char> s) : data_(s.data()), size_(s.size()) {}  // NOLINT
  ByteView(std::span<const unsigned char> s)                               // NOLINT
      : data_(reinterpret_cast<const char*>(s.data())), size_(s.size()) {}
  ByteView(std::span<const std::byte> s)  // NOLINT
      : data_(reinterpret_cast<const char*>(s.data())), size_(s.size()) {}
  template <class T>
  requires(sizeof(T) == 1) ByteView(const std::vector<T>& v)  // NOLINT
      : data_(reinterpret_cast<const char*>(v.data())), size_(v.size()) {}

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A body produced piece by piece. `read` fills at most the given buffer and answers how much
// it wrote (0 only at the end). With `rewind` the body can be read again from its start, which
// a retry needs; without it the request is tried once.
struct BodyReader {
  std::uint64_t size = 0;
  std::function<Result<std::size_t>(std::span<char>)> read{};
  std::function<Result<void>()> rewind{};
};

using Body = std::variant<std::monostate, ByteView, BodyReader>;

struct ResponseHead {
  int status = 0;
  Headers headers{};  // names in lower case, values trimmed
};

// What one line of an answer's head, as curl hands it over (line end included), does to the
// head being read: a status line starts it afresh (after an interim answer), a "name: value"
// line adds a header, a blank line ends it. A status line whose code is not three digits is
// invalid; any other line without a colon is skipped.
enum class HeadLine : std::uint8_t { Status, Header, End, Invalid };
HeadLine read_head_line(std::string_view line, ResponseHead& head);

struct Response {
  int status = 0;
  Headers headers{};
  std::string body{};  // empty when the body went to ReceiveHooks::on_chunk
};

// The largest answer body collected into Response::body (XML results, error documents); no S3
// or STS answer comes near it. A longer one fails the request without being read further, and
// its connection is closed rather than kept for the next request. Bodies handed to
// ReceiveHooks::on_chunk are not limited.
inline constexpr std::size_t kMaxCollectedBody = 16u * 1024 * 1024;

// What to do with a successful (2xx) answer as it arrives. An error returned by a hook ends
// the request and comes back from send() unchanged.
struct ReceiveHooks {
  std::function<Result<void>(const ResponseHead&)> on_head{};  // once the head is complete
  std::function<Result<void>(std::string_view)> on_chunk{};    // each body chunk, in order
};

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  // A request that moves no byte for this long has timed out.
  std::chrono::seconds stall_timeout{60};
  // A limit on the whole request; none by default, as large bodies take their time.
  std::optional<std::chrono::milliseconds> request_timeout{};
  // A CA bundle file in place of the system's trust store.
  std::optional<std::string> ca_bundle{};
  std::size_t max_idle_handles = 16;
};

// A failed exchange: the error for the caller, and whether sending the request again may help.
struct Failure {
  Error error{};
  bool retryable = false;
};

using Outcome = std::expected<Response, Failure>;

// One connection cache per transport: easy handles are pooled and reused with their open
// connections, DNS answers and TLS sessions are shared between them. Safe to use from many
// threads at once; each send() runs on its caller's thread.
class Transport {
 public:
  explicit Transport(Options options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // `hooks` may be null: the whole body is then collected into Response::body, up to
  // kMaxCollectedBody. With `time_limit`, the request times out after that long in all, or
  // after Options::request_timeout when that is shorter.
  Outcome send(const Request& request, const Body& body, const ReceiveHooks* hooks,
               std::stop_token stop,
               std::optional<std::chrono::milliseconds> time_limit = std::nullopt) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kel::aws::http
