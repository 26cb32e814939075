// The fault proxy: a thread per client connection relays one exchange after the other. Every
// read and write goes through one gate (poll on the socket and on a wake pipe, then a
// non-blocking call while the proxy is not held), so hold() can stop all traffic at once and the
// destructor can end every thread wherever it waits.
#include "tests/support/fault_proxy.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "tests/support/loopback.hpp"

namespace kel::testing {

namespace {

// Heads longer than this end the connection: no HTTP peer of the tests sends one.
constexpr std::size_t kMaxHead = 1 << 20;
// Bytes are moved in pieces of at most this size, so that hold() takes effect between pieces.
constexpr std::size_t kPiece = 64 * 1024;

// The cast to unsigned char keeps std::tolower from getting a negative value for bytes above 127,
// which would be undefined behaviour.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Leading blanks are spaces and tabs only, while trailing ones also include CR and LF, so "  a b
// \r\n" gives "a b". A string of blanks alone gives an empty string.
std::string trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// The offsets let without_header cut a whole line, CRLF included, out of the head without parsing
// it again.
struct HeaderLine {
  std::size_t begin;  // of the line
  std::size_t end;    // after its CRLF
  std::string name;   // lower case
  std::string value;  // trimmed
};

// The header lines of a head (the request or status line and the blank line left out).
std::vector<HeaderLine> header_lines(const std::string& head) {
  std::vector<HeaderLine> out;
  // Starting after the first CRLF skips the request or status line. For "GET / HTTP/1.1\r\nHost:
  // a\r\n\r\n", at is 14, the Host line spans 16 to 25, and the next search finds end == begin ==
  // 25 at the blank line.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    std::size_t begin = at + 2;
    std::size_t end = head.find("\r\n", begin);
    // The loop stops at the blank line that ends the head, or at text with no further CRLF.
    if (end == std::string::npos || end == begin) break;
    std::string_view line(head.data() + begin, end - begin);
    std::size_t colon = line.find(':');
    // A line without a colon is passed over but not returned, so it is neither matched nor
    // removed.
    if (colon != std::string_view::npos) {
      out.push_back(
          {begin, end + 2, lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1))});
    }
    at = end;
  }
  return out;
}

std::optional<std::string> header_value(const std::string& head, std::string_view name) {
  const std::string wanted = lower(name);
  for (const HeaderLine& h : header_lines(head)) {
    // Only the first header with the name counts, and only the name is compared without regard to
    // case.
    if (h.name == wanted) return h.value;
  }
  return std::nullopt;
}

// The head without any header called `name`.
std::string without_header(const std::string& head, std::string_view name) {
  const std::string wanted = lower(name);
  std::string out;
  std::size_t copied = 0;
  for (const HeaderLine& h : header_lines(head)) {
    // Every header with the name is removed, not just the first. The text between the removed
    // lines is copied in order.
    if (h.name != wanted) continue;
    out.append(head, copied, h.begin - copied);
    copied = h.end;
  }
  // This copies the rest after the last removed line, blank line included.
  out.append(head, copied, std::string::npos);
  return out;
}

std::string with_header(const std::string& head, const std::string& name,
                        const std::string& value) {
  std::string out = without_header(head, name);
  // The insert goes before the final CRLF, so the header becomes the last one. It needs a head
  // that ends in "\r\n\r\n". Any earlier header with the name was removed first, so the new one
  // replaces it.
  out.insert(out.size() - 2, name + ": " + value + "\r\n");
  return out;
}

// The first of `rules` that picks `r` and has a use left, with that use taken; none otherwise.
template <class Rule>
const Rule* take_rule(std::vector<Rule>& rules, const ProxiedRequest& r) {
  for (Rule& rule : rules) {
    // A left of 0 marks a used-up rule. A negative left is never lowered, so that rule stays
    // usable forever.
    if (rule.left == 0 || !rule.match(r)) continue;
    if (rule.left > 0) --rule.left;
    // The pointer points into the vector, so callers use it while they still hold mutex_ and
    // before rules change.
    return &rule;
  }
  return nullptr;
}

// ---- SigV4, just enough to sign a changed request anew

std::string to_hex(const unsigned char* data, std::size_t size) {
  // The output is lower-case hex with the high nibble first, two characters per byte.
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return to_hex(out, len);
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The raw MAC bytes are returned, not hex, because each step of the key derivation feeds them in
  // as the next key.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    // When the separator is not found, at - start is huge and substr stops at the text's end. So
    // the result always has at least one piece, and "a;" gives {"a", ""}.
    out.push_back(trim(text.substr(start, at - start)));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Signs a request head anew with the headers it still has of those it was signed with. The
// query is taken as sent, which kel sends in canonical order. Heads that are not signed with
// SigV4 come back unchanged.
std::string resign(const std::string& head, const std::string& secret_key) {
  std::optional<std::string> auth = header_value(head, "authorization");
  constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256 ";
  // If there is no Authorization header, or it is not SigV4, the head is forwarded as it is.
  if (!auth || !auth->starts_with(kAlgorithm)) return head;
  std::string credential, signed_list;
  for (const std::string& part : split(std::string_view(*auth).substr(kAlgorithm.size()), ',')) {
    // 11 and 14 are the lengths of the "Credential=" and "SignedHeaders=" prefixes.
    if (part.starts_with("Credential=")) credential = part.substr(11);
    if (part.starts_with("SignedHeaders=")) signed_list = part.substr(14);
  }
  std::vector<std::string> scope = split(credential, '/');  // key, date, region, service, end
  // A credential that does not split into exactly five parts leaves the head untouched.
  if (scope.size() != 5) return head;

  const std::vector<HeaderLine> lines = header_lines(head);
  std::string names, block;
  // The signed names are walked in their own order. A name with no header left in the head, such
  // as a dropped Range, is left out of both the list and the block, and that is how it stops being
  // signed.
  for (const std::string& name : split(signed_list, ';')) {
    std::string value;
    bool found = false;
    for (const HeaderLine& h : lines) {
      if (h.name != name) continue;
      // Repeated headers with one name are joined by commas in the order they appear in the head.
      if (found) value += ',';
      // Runs of blanks count as one, as the signer collapses them.
      bool blank = false;
      for (char c : h.value) {
        if (c == ' ' || c == '\t') {
          blank = true;
          continue;
        }
        if (blank) value += ' ';
        blank = false;
        value += c;
      }
      found = true;
    }
    // Only names still found join the new SignedHeaders list.
    if (!found) continue;
    if (!names.empty()) names += ';';
    names += name;
    block += name + ":" + value + "\n";
  }
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  // The method runs up to the first space, and the target lies between the first and second
  // spaces.
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  // The canonical request is built from the method, path, query, the header block (each line ends
  // in a newline, then an empty line), the signed names, and the payload hash. The hash is taken
  // from x-amz-content-sha256, or is UNSIGNED-PAYLOAD when that header is absent.
  const std::string canonical =
      head.substr(0, sp1) + "\n" + path + "\n" + query + "\n" + block + "\n" + names + "\n" +
      header_value(head, "x-amz-content-sha256").value_or("UNSIGNED-PAYLOAD");
  // The scope is the credential without its first part.
  const std::string scope_text = scope[1] + "/" + scope[2] + "/" + scope[3] + "/" + scope[4];
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + header_value(head, "x-amz-date").value_or("") +
                              "\n" + scope_text + "\n" + sha256_hex(canonical);
  // The key is derived by chaining HMACs over the date, region, service and the fixed
  // "aws4_request".
  std::string key = hmac("AWS4" + secret_key, scope[1]);
  key = hmac(key, scope[2]);
  key = hmac(key, scope[3]);
  key = hmac(key, "aws4_request");
  const std::string signature = hmac(key, to_sign);
  // The access part of the credential is kept as it was. Only the header list and the signature
  // change.
  const std::string value =
      "AWS4-HMAC-SHA256 Credential=" + credential + ", SignedHeaders=" + names + ", Signature=" +
      to_hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  return with_header(head, "Authorization", value);
}

}  // namespace

std::optional<std::string> ProxiedRequest::header(std::string_view name) const {
  return header_value(head, name);
}

// These matchers look only at the method, whether x-amz-copy-source is present, and substrings of
// the target. For example, "uploadId=" anywhere in the target counts.
bool is_copy_object(const ProxiedRequest& r) {
  return r.method == "PUT" && r.header("x-amz-copy-source") &&
         r.target.find("uploadId=") == std::string::npos;
}

bool is_upload_part_copy(const ProxiedRequest& r) {
  return r.method == "PUT" && r.header("x-amz-copy-source") &&
         r.target.find("uploadId=") != std::string::npos;
}

bool is_upload_part(const ProxiedRequest& r) {
  return r.method == "PUT" && !r.header("x-amz-copy-source") &&
         r.target.find("uploadId=") != std::string::npos;
}

bool is_complete_multipart(const ProxiedRequest& r) {
  return r.method == "POST" && r.target.find("uploadId=") != std::string::npos;
}

bool is_abort_multipart(const ProxiedRequest& r) {
  return r.method == "DELETE" && r.target.find("uploadId=") != std::string::npos;
}

bool is_list_objects(const ProxiedRequest& r) {
  return r.method == "GET" && r.target.find("list-type=2") != std::string::npos;
}

// Any query excludes the request, so a GET with list-type=2 is never taken for a GET of an object.
bool is_get_object(const ProxiedRequest& r) {
  return r.method == "GET" && r.target.find('?') == std::string::npos;
}

bool is_head_object(const ProxiedRequest& r) {
  return r.method == "HEAD" && r.target.find('?') == std::string::npos;
}

// The Content-Length comes from the body's size. Without a Connection header, the exchange loop
// keeps the connection open after it.
std::string ok_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One client connection and the upstream connection it is relayed to.
class FaultProxy::Connection {
 public:
  // The Connection owns the client socket and closes it in its destructor. The upstream socket is
  // opened later, on the first forwarded request.
  Connection(FaultProxy& proxy, int client) : proxy_(proxy), client_{client, {}} {}
  ~Connection() {
    if (upstream_.fd >= 0) ::close(upstream_.fd);
    ::close(client_.fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run() {
    // Each exchange handles one request. The first exchange that returns false ends the thread,
    // and destroying the Connection closes both sockets.
    while (exchange()) {
    }
  }

 private:
  struct Peer {
    int fd = -1;
    std::string buf;
  };

  // Waits until `fd` is ready for `events` and the gate lets bytes move; false when the proxy
  // stops first.
  bool ready(int fd, short events) {
    // Nothing ever reads the wake pipe, so once the destructor writes its byte, every poll in
    // every thread sees it readable from then on.
    pollfd fds[2] = {{fd, events, 0}, {proxy_.wake_[0], POLLIN, 0}};
    while (true) {
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // A poll error or a readable wake pipe both mean the connection ends.
      if (r < 0 || fds[1].revents != 0) return false;
      // Readiness may pass while may_move blocks during hold(), so the recv and send that follow
      // are non-blocking and retry on EAGAIN. A true here has raised moving_ and must be followed
      // by exactly one moved().
      if (fds[0].revents != 0) return proxy_.may_move();
    }
  }

  // Reads what the peer has into its buffer; false at its end or when the proxy stops.
  bool fill(Peer& peer) {
    char chunk[kPiece];
    while (ready(peer.fd, POLLIN)) {
      // Only one call is made per gate pass, so hold() takes effect between calls.
      ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      // errno is saved first because moved() locks and notifies, which may change it.
      const int err = errno;
      proxy_.moved();
      if (n > 0) {
        peer.buf.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      // n == 0 means the peer closed. EAGAIN and EINTR go round to poll again.
      if (n == 0 || (err != EAGAIN && err != EINTR)) return false;
    }
    return false;
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      if (!ready(fd, POLLOUT)) return false;
      ssize_t n =
          ::send(fd, data.data(), std::min(data.size(), kPiece), MSG_DONTWAIT | MSG_NOSIGNAL);
      const int err = errno;
      proxy_.moved();
      if (n < 0) {
        if (err == EAGAIN || err == EINTR) continue;
        return false;
      }
      // Only bytes written to the client count, so 100 Continue lines and canned answers count
      // too.
      if (fd == client_.fd) proxy_.bytes_to_clients_ += static_cast<std::uint64_t>(n);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::optional<std::string> take_until(Peer& peer, std::string_view end) {
    while (true) {
      std::size_t at = peer.buf.find(end);
      if (at != std::string::npos) {
        // The result ends with the delimiter. Bytes after it stay in the buffer for the body or
        // the next message.
        std::string out = peer.buf.substr(0, at + end.size());
        peer.buf.erase(0, at + end.size());
        return out;
      }
      // The size limit is checked only while the delimiter is still missing, so a head that never
      // ends gives up once the buffer passes kMaxHead.
      if (peer.buf.size() > kMaxHead || !fill(peer)) return std::nullopt;
    }
  }

  // Moves `count` bytes of `from` on to `to` (or drops them when `to` is -1).
  bool pass(Peer& from, int to, std::uint64_t count) {
    while (count > 0) {
      if (from.buf.empty() && !fill(from)) return false;
      // Buffered bytes are used before any read. If count is 10 and 25 bytes are buffered, 10 go
      // on and 15 stay for the next message. The function returns false if the source ends before
      // count bytes arrive.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, from.buf.size()));
      if (to >= 0 && !send_all(to, std::string_view(from.buf).substr(0, n))) return false;
      from.buf.erase(0, n);
      count -= n;
    }
    return true;
  }

  // Moves a chunked body, its trailer included.
  bool pass_chunked(Peer& from, int to) {
    while (true) {
      std::optional<std::string> size_line = take_until(from, "\r\n");
      if (!size_line || (to >= 0 && !send_all(to, *size_line))) return false;
      // strtoull stops at the first character that is not hex, so "1a;x=y\r\n" gives 26. A line it
      // cannot parse gives 0 and is treated as the last chunk.
      const std::uint64_t size = std::strtoull(size_line->c_str(), nullptr, 16);
      if (size == 0) break;
      // The +2 carries the CRLF that follows each chunk's data.
      if (!pass(from, to, size + 2)) return false;
    }
    while (true) {
      std::optional<std::string> trailer = take_until(from, "\r\n");
      if (!trailer || (to >= 0 && !send_all(to, *trailer))) return false;
      // Trailer lines are passed on until the empty line that ends the message.
      if (*trailer == "\r\n") return true;
    }
  }

  // Moves the body that `head` announces.
  bool pass_body(const std::string& head, Peer& from, int to) {
    // Chunked framing wins over Content-Length. A head with neither means a body of 0 bytes.
    if (lower(header_value(head, "transfer-encoding").value_or("")) == "chunked") {
      return pass_chunked(from, to);
    }
    return pass(
        from, to,
        std::strtoull(header_value(head, "content-length").value_or("0").c_str(), nullptr, 10));
  }

  // Relays one request and its answer; false when the connection ends.
  bool exchange() {
    std::optional<std::string> head = take_until(client_, "\r\n\r\n");
    if (!head) return false;
    ProxiedRequest request;
    request.head = *head;
    const std::size_t sp1 = head->find(' ');
    const std::size_t sp2 = head->find(' ', sp1 + 1);
    // A head without two spaces ends the connection.
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    request.method = head->substr(0, sp1);
    request.target = head->substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(proxy_.mutex_);
      // The request is recorded as received, before any stall, canned answer or header change, so
      // requests() also lists the ones the proxy answers or holds.
      proxy_.requests_.push_back(request);
    }
    // The stall comes before any 100 Continue, so a stalled client that expects one gets nothing.
    if (!proxy_.pass_stall(request)) return false;
    if (lower(header_value(*head, "expect").value_or("")) == "100-continue") {
      *head = without_header(*head, "expect");
      // The proxy sends the interim answer itself and strips Expect, so the upstream never sends a
      // second one.
      if (!send_all(client_.fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }

    if (std::optional<std::string> raw = proxy_.canned(request)) {
      // The request body is read and dropped first, so the next head starts at the right place in
      // the client's buffer.
      if (!pass_body(*head, client_, -1) || !send_all(client_.fd, *raw)) return false;
      // An empty canned answer makes the connection end, like a server that drops it.
      if (raw->empty()) return false;
      std::optional<std::string> connection = header_value(*raw, "connection");
      return !(connection && lower(*connection) == "close");
    }

    bool drop_range = false;
    bool drop_if_match = false;
    {
      std::lock_guard lock(proxy_.mutex_);
      // The flags are copied under the lock so the rest of the exchange runs without holding
      // mutex_.
      drop_range = proxy_.ignore_range_;
      drop_if_match = proxy_.ignore_if_match_;
    }
    bool dropped = false;
    for (const auto& [name, drop] :
         {std::pair{"range", drop_range}, std::pair{"if-match", drop_if_match}}) {
      if (drop && header_value(*head, name)) {
        *head = without_header(*head, name);
        dropped = true;
      }
    }
    // The head is signed again only when a header was actually dropped and a secret key is known.
    // Otherwise the head goes on as changed.
    if (dropped && proxy_.secret_key_) *head = resign(*head, *proxy_.secret_key_);
    if (upstream_.fd < 0) {
      // The upstream connection is opened once per client connection and reused by later
      // exchanges.
      upstream_.fd = connect_loopback(proxy_.upstream_port_);
      upstream_.buf.clear();
      if (upstream_.fd < 0) return false;
    }
    if (!send_all(upstream_.fd, *head) || !pass_body(*head, client_, upstream_.fd)) return false;

    std::optional<std::string> answer;
    do {
      answer = take_until(upstream_, "\r\n\r\n");
    } while (answer && answer->starts_with("HTTP/1.1 1"));
    if (!answer) return false;
    // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 206 Partial" gives 206. A head too short for a
    // status gives 0.
    const int status = answer->size() > 12 ? std::atoi(answer->c_str() + 9) : 0;
    const std::optional<std::string> length = header_value(*answer, "content-length");
    if (request.method != "HEAD" && status >= 200 && status < 300 && length) {
      // A cut takes precedence over a body stall, since this branch returns before the stall is
      // checked.
      if (std::optional<Cut> cut = proxy_.cut_for(request)) {
        std::string relayed = with_header(*answer, "Connection", "close");
        if (!cut->keep_length) relayed = without_header(relayed, "content-length");
        const std::uint64_t body = std::strtoull(length->c_str(), nullptr, 10);
        // The connection ends here either way: its end is where the body ends.
        (void)(send_all(client_.fd, relayed) &&
               pass(upstream_, client_.fd, std::min(body, cut->bytes)));
        // Returning false destroys the Connection, which closes both sockets even if upstream
        // bytes were left unread.
        return false;
      }
    }
    if (!send_all(client_.fd, *answer)) return false;
    const bool closing = lower(header_value(*answer, "connection").value_or("")) == "close";
    // HEAD, 204 and 304 answers carry no body, so only the head is relayed.
    if (request.method == "HEAD" || status == 204 || status == 304) return !closing;
    if (!header_value(*answer, "content-length") &&
        lower(header_value(*answer, "transfer-encoding").value_or("")) != "chunked") {
      // The body runs until the server closes.
      while (true) {
        if (!upstream_.buf.empty() && !send_all(client_.fd, upstream_.buf)) return false;
        upstream_.buf.clear();
        // The upstream closing ends this loop by returning false, which also closes the client
        // connection and so ends the body there.
        if (!fill(upstream_)) return false;
      }
    }
    if (request.method != "HEAD" && status >= 200 && status < 300 && length) {
      if (std::optional<std::uint64_t> at = proxy_.body_stall_for(request)) {
        const std::uint64_t body = std::strtoull(length->c_str(), nullptr, 10);
        const std::uint64_t first = std::min(body, *at);
        // With a body of 100 stalled at 30, 30 bytes go out, the exchange waits for
        // release_stalled(), then 70 follow. If the stall point is at or past the body's length,
        // the whole body goes out first and then the exchange waits.
        if (!pass(upstream_, client_.fd, first) || !proxy_.pass_body_stall()) return false;
        return pass(upstream_, client_.fd, body - first) && !closing;
      }
    }
    return pass_body(*answer, upstream_, client_.fd) && !closing;
  }

  FaultProxy& proxy_;
  Peer client_;
  Peer upstream_;
};

FaultProxy::FaultProxy(int upstream_port, std::optional<std::string> secret_key)
    : upstream_port_(upstream_port), secret_key_(std::move(secret_key)) {
  // The pipe must exist before the acceptor thread starts polling it.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::FaultProxy(const S3Server& server) : FaultProxy(server.port, server.secret_key) {}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Notifying wakes threads blocked in may_move(), in wait_released() and in hold(), and they then
  // see stopping_.
  cv_.notify_all();
  char c = 1;
  (void)!::write(wake_[1], &c, 1);
  // The acceptor is joined first because it is the only thread that adds to connections_, so the
  // vector is stable during the loop that follows.
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FaultProxy::accept_loop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (true) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents != 0) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop keeps listening. Accepting does not pass through the
    // hold gate, so connections are accepted even while held.
    if (client < 0) continue;
    // Each thread builds its Connection as a temporary, so the sockets close when run() returns.
    // Threads are kept until the destructor joins them.
    connections_.emplace_back([this, client] { Connection(*this, client).run(); });
  }
}

void FaultProxy::answer(Match match, std::string raw, int times) {
  std::lock_guard lock(mutex_);
  // Rules are appended, so an earlier rule is tried before a later one.
  rules_.push_back({std::move(match), std::move(raw), times});
}

void FaultProxy::forward_all() {
  std::lock_guard lock(mutex_);
  // Stalls, the ignore flags and the hold state are left as they are.
  rules_.clear();
  cut_rules_.clear();
}

void FaultProxy::ignore_range(bool on) {
  std::lock_guard lock(mutex_);
  ignore_range_ = on;
}

void FaultProxy::ignore_if_match(bool on) {
  std::lock_guard lock(mutex_);
  ignore_if_match_ = on;
}

void FaultProxy::hold() {
  std::unique_lock lock(mutex_);
  held_ = true;
  // Pieces already on their way finish; no new one starts.
  cv_.wait(lock, [&] { return moving_ == 0; });
}

void FaultProxy::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

void FaultProxy::stall(Match match) {
  std::lock_guard lock(mutex_);
  // There is only one stall matcher, so a new one replaces the old. Waiters go on only once
  // release_stalled() clears it, not when it is replaced.
  stall_ = std::move(match);
}

void FaultProxy::stall_body_after(Match match, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  body_stall_ = std::move(match);
  // The byte count is shared by the single body-stall matcher and is replaced with it.
  body_stall_at_ = bytes;
}

void FaultProxy::release_stalled() {
  {
    std::lock_guard lock(mutex_);
    stall_ = nullptr;
    body_stall_ = nullptr;
  }
  cv_.notify_all();
}

void FaultProxy::close_body_after(Match match, std::uint64_t bytes, bool keep_length, int times) {
  std::lock_guard lock(mutex_);
  cut_rules_.push_back({std::move(match), bytes, keep_length, times});
}

int FaultProxy::cut() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

// Only one use of the rule is taken, and cut_ counts it before any byte of the cut answer is sent.
std::optional<FaultProxy::Cut> FaultProxy::cut_for(const ProxiedRequest& r) {
  std::lock_guard lock(mutex_);
  const CutRule* rule = take_rule(cut_rules_, r);
  if (rule == nullptr) return std::nullopt;
  ++cut_;
  return Cut{rule->bytes, rule->keep_length};
}

bool FaultProxy::wait_until_stalled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // stalled_ counts the requests waiting now, not the ones that ever waited, so this can miss a
  // stall that was already released.
  return cv_.wait_for(lock, limit, [&] { return stalled_ > 0; });
}

bool FaultProxy::wait_released(std::unique_lock<std::mutex>& lock, const Match& rule) {
  // The caller holds mutex_. rule refers to the member, so the wait sees the member being cleared.
  ++stalled_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopping_ || !rule; });
  --stalled_;
  // When stopping, false is returned even if the rule was cleared at the same time.
  return !stopping_;
}

bool FaultProxy::pass_stall(const ProxiedRequest& r) {
  std::unique_lock lock(mutex_);
  // The matcher runs under mutex_, so it must not call a FaultProxy method that locks it, since
  // std::mutex does not allow locking it twice on one thread.
  if (!stall_ || !stall_(r)) return true;
  return wait_released(lock, stall_);
}

std::optional<std::uint64_t> FaultProxy::body_stall_for(const ProxiedRequest& r) {
  std::lock_guard lock(mutex_);
  if (!body_stall_ || !body_stall_(r)) return std::nullopt;
  return body_stall_at_;
}

bool FaultProxy::pass_body_stall() {
  std::unique_lock lock(mutex_);
  // A body stall cleared between body_stall_for and here lets the rest go on at once.
  if (!body_stall_) return !stopping_;
  return wait_released(lock, body_stall_);
}

std::vector<ProxiedRequest> FaultProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FaultProxy::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::optional<std::string> FaultProxy::canned(const ProxiedRequest& r) {
  std::lock_guard lock(mutex_);
  const Rule* rule = take_rule(rules_, r);
  if (rule == nullptr) return std::nullopt;
  ++answered_;
  // The answer is copied out while the lock is held, because rule points into rules_.
  return rule->raw;
}

bool FaultProxy::may_move() {
  std::unique_lock lock(mutex_);
  // This blocks while the proxy is held, and returns false once it is stopping.
  cv_.wait(lock, [&] { return stopping_ || !held_; });
  if (stopping_) return false;
  ++moving_;
  return true;
}

void FaultProxy::moved() {
  {
    std::lock_guard lock(mutex_);
    --moving_;
  }
  // The notify lets a hold() that is waiting for moving_ to reach 0 return.
  cv_.notify_all();
}

}  // namespace kel::testing
