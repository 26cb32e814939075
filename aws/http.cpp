// The libcurl transport: a pool of easy handles, each driven through its own multi handle so
// that a stop request wakes the wait at once, with DNS and TLS sessions shared between them.
#include "aws/http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "platform/text.hpp"

namespace kel::aws::http {

namespace {

// Downloads arrive in chunks of up to this size.
constexpr long kBufferSize = 512 * 1024;
// Uploads leave in pieces of this size, libcurl's largest: each piece costs a read callback, a
// send and a pass of the wait loop (two polls), so a 10 MiB part goes out in 5 passes, not 20.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Asks the kernel to acknowledge what has arrived at once instead of holding the ACK back.
// The servers write an answer's head and its body apart; with Nagle on their side, a delayed
// ACK of the head holds the body back for the whole delayed-ACK time (40 ms on Linux) on every
// answer of a kept-alive connection. The kernel leaves this mode again whenever it sends (the
// request), so it is set anew after the request has gone out and whenever part of an answer
// has come in. A failure (a socket that is not TCP) costs nothing but the speed.
void ack_at_once(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return;
  int on = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

struct PooledHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The sockets of the connections this handle keeps open (its multi handle caches them).
  std::vector<curl_socket_t> sockets;
  void ack_all() const {
    for (curl_socket_t socket : sockets) kel::aws::http::ack_at_once(socket);
  }
  ~PooledHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

// The state one request's callbacks share.
struct Exchange {
  const PooledHandle* handle = nullptr;
  ByteView bytes;
  std::uint64_t offset = 0;
  const BodyReader* reader = nullptr;
  const ReceiveHooks* hooks = nullptr;
  bool head_only = false;  // a HEAD request: the answer's length is not followed by a body
  std::stop_token stop;

  ResponseHead head;
  bool head_done = false;
  bool chunks_delivered = false;
  bool too_large = false;
  std::string collected;
  std::optional<Error> caller_error;

  bool streaming() const {
    return hooks != nullptr && hooks->on_chunk && head.status >= 200 && head.status < 300;
  }
  // A body to be collected that its head already says is too large to collect.
  bool declared_too_large() const {
    if (streaming() || head_only || head.status == 204 || head.status == 304) return false;
    const std::string* length = find_header(head.headers, "content-length");
    if (length == nullptr) return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    if (ec == std::errc::result_out_of_range) return true;
    return ec == std::errc() && end == length->data() + length->size() && value > kMaxCollectedBody;
  }
};

// No exception may unwind through libcurl's C frames: whatever a callback's own code or a
// caller's hook throws becomes the request's error, and the callback answers `abort`.
template <class T, class Body>
T guarded(Exchange& ex, T abort, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ex.caller_error = Error("out of memory");
  } catch (const std::length_error&) {
    ex.caller_error = Error("out of memory");
  } catch (const std::exception& e) {
    ex.caller_error = Error(e.what());
  } catch (...) {
    ex.caller_error = Error("unexpected failure");
  }
  return abort;
}

int on_socket_open(void* user, curl_socket_t socket, curlsocktype purpose) noexcept {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    try {
      static_cast<PooledHandle*>(user)->sockets.push_back(socket);
    } catch (...) {
      return CURL_SOCKOPT_ERROR;
    }
    ack_at_once(socket);
  }
  return CURL_SOCKOPT_OK;
}

int on_socket_close(void* user, curl_socket_t socket) noexcept {
  std::erase(static_cast<PooledHandle*>(user)->sockets, socket);
  return ::close(socket);
}

// The body callbacks look at the stop token themselves: a stop then ends the transfer at the
// next chunk, not only at libcurl's next progress call.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded(ex, std::size_t{0}, [&]() -> std::size_t {
    std::size_t n = size * count;
    if (ex.stop.stop_requested()) return 0;
    ex.handle->ack_all();
    switch (read_head_line(std::string_view(data, n), ex.head)) {
      case HeadLine::Invalid:
        return 0;
      case HeadLine::Status:
        ex.head_done = false;
        return n;
      case HeadLine::Header:
        return n;
      case HeadLine::End:
        break;
    }
    if (ex.head.status < 200) return n;  // an interim answer such as 100 Continue
    ex.head_done = true;
    if (ex.declared_too_large()) {
      ex.too_large = true;
      return 0;
    }
    if (ex.hooks != nullptr && ex.hooks->on_head && ex.head.status < 300) {
      if (Result<void> r = ex.hooks->on_head(ex.head); !r) {
        ex.caller_error = std::move(r.error());
        return 0;
      }
    }
    return n;
  });
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded(ex, std::size_t{0}, [&]() -> std::size_t {
    std::size_t n = size * count;
    if (ex.stop.stop_requested()) return 0;
    ex.handle->ack_all();
    if (ex.streaming()) {
      ex.chunks_delivered = true;
      if (Result<void> r = ex.hooks->on_chunk(std::string_view(data, n)); !r) {
        ex.caller_error = std::move(r.error());
        return 0;
      }
      return n;
    }
    if (ex.collected.size() + n > kMaxCollectedBody) {
      ex.too_large = true;
      return 0;
    }
    ex.collected.append(data, n);
    return n;
  });
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded(ex, std::size_t{CURL_READFUNC_ABORT}, [&]() -> std::size_t {
    std::size_t cap = size * count;
    if (ex.stop.stop_requested()) return CURL_READFUNC_ABORT;
    if (ex.reader != nullptr) {
      Result<std::size_t> got = ex.reader->read(std::span<char>(buffer, cap));
      if (!got) {
        ex.caller_error = std::move(got.error());
        return CURL_READFUNC_ABORT;
      }
      return std::min(*got, cap);
    }
    std::size_t left = ex.bytes.size() - static_cast<std::size_t>(ex.offset);
    std::size_t n = std::min(left, cap);
    std::memcpy(buffer, ex.bytes.data() + ex.offset, n);
    ex.offset += n;
    return n;
  });
}

int on_seek(void* user, curl_off_t offset, int origin) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded(ex, int{CURL_SEEKFUNC_FAIL}, [&]() -> int {
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (ex.reader != nullptr) {
      if (offset != 0 || !ex.reader->rewind) return CURL_SEEKFUNC_CANTSEEK;
      if (Result<void> r = ex.reader->rewind(); !r) {
        ex.caller_error = std::move(r.error());
        return CURL_SEEKFUNC_FAIL;
      }
      return CURL_SEEKFUNC_OK;
    }
    if (static_cast<std::uint64_t>(offset) > ex.bytes.size()) return CURL_SEEKFUNC_FAIL;
    ex.offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  });
}

// libcurl calls this on every pass of its state machine, also right after the request has
// gone out: sending re-enters the delayed-ACK mode, so this is where it is left again before
// the answer arrives. While a body is still going out the mode is re-entered at once, so the
// re-arming waits until the last byte has been sent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) noexcept {
  const auto& ex = *static_cast<Exchange*>(user);
  if (ulnow >= ultotal) ex.handle->ack_all();
  return ex.stop.stop_requested() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

bool has_header(const Headers& headers, std::string_view name) {
  return find_header(headers, name) != nullptr;
}

// Maps the end of a transfer that did not complete to the caller's error.
Failure classify(CURLcode code, const Exchange& ex, const char* detail_buffer) {
  std::string detail = curl_easy_strerror(code);
  if (detail_buffer[0] != '\0') {
    detail += ": ";
    detail += text::trim(detail_buffer);
  }
  bool got_head = ex.head.status != 0;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {client_error(ErrorKind::Timeout, detail), !ex.chunks_delivered};
    case CURLE_PARTIAL_FILE:
      return {client_error(ErrorKind::Response, detail), !ex.chunks_delivered};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      if (!got_head) return {client_error(ErrorKind::Dispatch, detail), true};
      return {client_error(ErrorKind::Response, detail), !ex.chunks_delivered};
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      return {client_error(ErrorKind::Construction, detail), false};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before; this is an HTTP/0.9 reply
      return {client_error(ErrorKind::Response, detail), false};
    default:
      return {client_error(got_head ? ErrorKind::Response : ErrorKind::Dispatch, detail), false};
  }
}

}  // namespace

HeadLine read_head_line(std::string_view line, ResponseHead& head) {
  if (line.starts_with("HTTP/")) {
    head = ResponseHead{};
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      int status = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return HeadLine::Invalid;
        status = status * 10 + (line[i] - '0');
      }
      head.status = status;
    }
    return HeadLine::Status;
  }
  if (text::trim(line).empty()) return HeadLine::End;
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    head.headers.push_back(Header{lower(text::trim(line.substr(0, colon))),
                                  std::string(text::trim(line.substr(colon + 1)))});
  }
  return HeadLine::Header;
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (h.name.size() == name.size() &&
        std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return &h.value;
    }
  }
  return nullptr;
}

std::string canonical_query(const QueryParams& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string request_url(const Request& request) {
  std::string url = request.scheme + "://" + request.host + request.path;
  if (!request.query.empty()) {
    url += '?';
    url += canonical_query(request.query);
  }
  return url;
}

struct Transport::Impl {
  Options options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<PooledHandle>> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  std::unique_ptr<PooledHandle> acquire() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        auto handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    auto handle = std::make_unique<PooledHandle>();
    handle->easy = curl_easy_init();
    handle->multi = curl_multi_init();
    if (handle->easy == nullptr || handle->multi == nullptr) return nullptr;
    return handle;
  }

  void release(std::unique_ptr<PooledHandle> handle) {
    std::lock_guard guard(pool_mutex);
    if (idle.size() < options.max_idle_handles) idle.push_back(std::move(handle));
  }
};

Transport::Transport(Options options) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

Transport::~Transport() {
  impl_->idle.clear();
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

Outcome Transport::send(const Request& request, const Body& body, const ReceiveHooks* hooks,
                        std::stop_token stop,
                        std::optional<std::chrono::milliseconds> time_limit) const {
  if (stop.stop_requested()) return std::unexpected(Failure{cancelled_error(), false});
  std::unique_ptr<PooledHandle> handle = impl_->acquire();
  if (!handle) {
    return std::unexpected(
        Failure{client_error(ErrorKind::Construction, "cannot create an HTTP handle"), false});
  }
  CURL* easy = handle->easy;
  curl_easy_reset(easy);

  Exchange ex;
  ex.handle = handle.get();
  ex.hooks = hooks;
  ex.head_only = request.method == "HEAD";
  ex.stop = stop;
  std::uint64_t body_size = 0;
  bool has_body = !std::holds_alternative<std::monostate>(body);
  if (const auto* view = std::get_if<ByteView>(&body)) {
    ex.bytes = *view;
    body_size = view->size();
  } else if (const auto* reader = std::get_if<BodyReader>(&body)) {
    ex.reader = reader;
    body_size = reader->size;
  }

  Slist headers;
  bool ok = append(headers, "Host: " + request.host);
  for (const Header& h : request.headers) {
    // "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
    ok = ok && append(headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // Keep curl's own defaults out of what the service sees (a POST would otherwise carry a
  // form content type, which CreateMultipartUpload would store as the object's type).
  if (!has_header(request.headers, "content-type")) ok = ok && append(headers, "Content-Type:");
  if (!has_header(request.headers, "accept")) ok = ok && append(headers, "Accept:");
  // Never "Expect: 100-continue": waiting for the interim answer costs a round trip on every
  // part of an upload, and an early refusal is read all the same (see early_error_answer).
  ok = ok && append(headers, "Expect:");
  if (!ok) {
    impl_->release(std::move(handle));
    return std::unexpected(Failure{client_error(ErrorKind::Construction, "out of memory"), false});
  }

  std::string url = request_url(request);
  char error_buffer[CURL_ERROR_SIZE] = {};
  const Options& o = impl_->options;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.ca_bundle) curl_easy_setopt(easy, CURLOPT_CAINFO, o.ca_bundle->c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "kel");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_timeout.count()));
  std::optional<std::chrono::milliseconds> whole = o.request_timeout;
  if (time_limit && (!whole || *time_limit < *whole)) whole = time_limit;
  if (whole) {
    // 0 would mean no limit at all.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(whole->count())));
  }
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &on_socket_open);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, handle.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &on_socket_close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, handle.get());

  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !has_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
  } else if (has_body || method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_size));
    if (method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (has_body || method == "POST" || method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &on_seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &ex);
  }

  CURLM* multi = handle->multi;
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  curl_multi_add_handle(multi, easy);
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    while (true) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      if (mc != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);
  // The handle must not keep pointers into this call's header list and buffers.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  // An answer left unread mid-body leaves its connection unusable; the handle goes with the
  // connections its multi handle holds, so the next request opens a new one.
  if (ex.too_large) {
    handle.reset();
  } else {
    impl_->release(std::move(handle));
  }

  // A callback that saw the stop ends the transfer with its own code (a write or read error).
  if (cancelled || (result != CURLE_OK && stop.stop_requested())) {
    return std::unexpected(Failure{cancelled_error(), false});
  }
  if (ex.caller_error) return std::unexpected(Failure{std::move(*ex.caller_error), false});
  // Not retried: the same request would bring the same answer, read up to the limit again.
  if (ex.too_large) {
    return std::unexpected(Failure{
        client_error(ErrorKind::Response, "HTTP " + std::to_string(ex.head.status) +
                                              ": the answer is larger than " +
                                              std::to_string(kMaxCollectedBody >> 20) + " MiB"),
        false});
  }
  bool early_error_answer = (result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR) &&
                            ex.head_done && ex.head.status >= 400;
  if (result != CURLE_OK && !early_error_answer) {
    return std::unexpected(classify(result, ex, error_buffer));
  }
  if (!ex.head_done) {
    return std::unexpected(
        Failure{client_error(ErrorKind::Response, "answer without a complete head"), true});
  }
  return Response{ex.head.status, std::move(ex.head.headers), std::move(ex.collected)};
}

}  // namespace kel::aws::http
