// A loopback HTTP/1.1 proxy for tests that misbehaves on demand. It listens on a free port of
// 127.0.0.1 and forwards each client connection to 127.0.0.1:<upstream port>, one request and
// its answer after the other (keep-alive; bodies framed by Content-Length or chunked), until
// told otherwise:
//
//   answer(match, raw)   requests that `match` picks are answered by the proxy itself with the
//                        raw bytes `raw` (status line, headers, body, as sent), never forwarded;
//                        the request's body is read and dropped first. An answer that says
//                        "Connection: close" ends the connection after it, as a server's would;
//                        an empty `raw` ends it with no answer at all, as a server that drops
//                        the connection does.
//   ignore_range()       the Range header is taken off every request before it is forwarded, as
//                        a server that does not know ranges would treat it: the upstream then
//                        answers 200 with the whole object. A signed request (SigV4) is signed
//                        anew without the header when the proxy knows the secret key, so that a
//                        gateway that checks signatures still takes it.
//   ignore_if_match()    the If-Match header is taken off every request before it is
//                        forwarded (signed anew as above), as a server that does not check
//                        the condition would treat it: the upstream answers for whatever the
//                        key holds.
//   hold() / release()   from the return of hold() on, no byte moves in either direction on any
//                        connection, open or new (connections are still accepted), until
//                        release(). Sockets stay open, so a client sees a stalled peer, not a
//                        closed one. The destructor ends every connection, held or not.
//   stall(match)         requests that `match` picks wait at the proxy once their head is
//                        read, nothing of them forwarded or answered, until release_stalled();
//                        every other request goes on. wait_until_stalled() returns once one
//                        of them waits. The destructor ends stalled connections too.
//   stall_body_after(match, n)
//                        requests that `match` picks are forwarded, and a 2xx answer with a
//                        Content-Length comes back with its head and at most n bytes of its
//                        body; the rest waits at the proxy until release_stalled(), which
//                        wait_until_stalled() also sees.
//   close_body_after(match, n)
//                        requests that `match` picks are forwarded, and a 2xx answer with a
//                        Content-Length comes back as a body delimited by the connection's
//                        end (legal in HTTP/1.1): its head without Content-Length and with
//                        "Connection: close", then at most n bytes of its body, then the
//                        proxy closes the connection. Given n at least the body's length, the
//                        whole body comes. With keep_length the head keeps its Content-Length,
//                        so a body ended early is shorter than its head says.
//
// "Expect: 100-continue" is answered by the proxy itself and not forwarded (kel sends none).
//
//   FaultProxy proxy(s3_server());             // forwards to the gateway, signs anew
//   proxy.answer(is_copy_object, ok_answer(""));
//   ... point a bucket's endpoint_url at proxy.endpoint() ...
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/s3_server.hpp"

namespace kel::testing {

// A request as the proxy received it (its head before any change the proxy makes).
struct ProxiedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string head;    // the whole head, blank line included

  // The value of the first header called `name` (any case), trimmed; none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// Requests of the S3 API by their shape on the wire.
bool is_copy_object(const ProxiedRequest& r);         // PUT with x-amz-copy-source, no part
bool is_upload_part_copy(const ProxiedRequest& r);    // PUT with x-amz-copy-source and uploadId
bool is_upload_part(const ProxiedRequest& r);         // PUT with uploadId, no copy source
bool is_complete_multipart(const ProxiedRequest& r);  // POST with uploadId
bool is_abort_multipart(const ProxiedRequest& r);     // DELETE with uploadId
bool is_list_objects(const ProxiedRequest& r);        // GET with list-type=2
bool is_get_object(const ProxiedRequest& r);          // GET without a query
bool is_head_object(const ProxiedRequest& r);         // HEAD without a query

// A whole "200 OK" answer with this body, kept alive.
std::string ok_answer(const std::string& body);

class FaultProxy {
 public:
  using Match = std::function<bool(const ProxiedRequest&)>;

  // Forwards to 127.0.0.1:upstream_port. With `secret_key`, requests the proxy changes are
  // signed anew with it.
  explicit FaultProxy(int upstream_port, std::optional<std::string> secret_key = std::nullopt);
  // Forwards to the server's S3 port and signs with its secret key.
  explicit FaultProxy(const S3Server& server);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers the requests `match` picks with `raw`, at most `times` of them (every one when
  // negative). Rules are tried in the order they were given; the first that picks a request
  // answers it.
  void answer(Match match, std::string raw, int times = -1);
  // Forwards everything again: the rules given by answer() and close_body_after() are dropped.
  void forward_all();
  void ignore_range(bool on = true);
  void ignore_if_match(bool on = true);
  void hold();
  void release();
  void stall(Match match);
  // At most `times` answers are cut (every one when negative); an answer that is not cut (not
  // 2xx, or without a Content-Length) passes as it came and does not count.
  void close_body_after(Match match, std::uint64_t bytes, bool keep_length = false, int times = -1);
  // The answers cut so far.
  int cut() const;
  void stall_body_after(Match match, std::uint64_t bytes);
  void release_stalled();
  // Whether a stalled request waits within `limit`.
  bool wait_until_stalled(std::chrono::milliseconds limit = std::chrono::minutes(2));

  // Every request received so far, in order (answered by the proxy or forwarded).
  std::vector<ProxiedRequest> requests() const;
  // The requests the proxy answered itself.
  int answered() const;
  // The bytes of answers (heads and bodies, forwarded or canned) written to clients so far.
  std::uint64_t bytes_to_clients() const { return bytes_to_clients_; }

 private:
  struct Rule {
    Match match;
    std::string raw;
    int left;
  };
  struct CutRule {
    Match match;
    std::uint64_t bytes;
    bool keep_length;
    int left;
  };
  struct Cut {
    std::uint64_t bytes;
    bool keep_length;
  };
  class Connection;

  void accept_loop();
  // The canned answer for `r`, when a rule picks it.
  std::optional<std::string> canned(const ProxiedRequest& r);
  // How the answer to `r` is cut, when a rule picks it; the rule is then used once.
  std::optional<Cut> cut_for(const ProxiedRequest& r);
  // Counted as stalled, waits (with `lock` on mutex_) until `rule` is cleared; false once the
  // proxy is stopping.
  bool wait_released(std::unique_lock<std::mutex>& lock, const Match& rule);
  // Waits while a stall picks `r`; false once the proxy is stopping.
  bool pass_stall(const ProxiedRequest& r);
  // Where the body of the answer to `r` stalls, when a rule picks it.
  std::optional<std::uint64_t> body_stall_for(const ProxiedRequest& r);
  // Waits while a body stall holds; false once the proxy is stopping.
  bool pass_body_stall();
  // Waits until bytes may move; false once the proxy is stopping. Every true is paired with
  // moved().
  bool may_move();
  void moved();

  int upstream_port_;
  std::optional<std::string> secret_key_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // readable once the proxy stops: wakes every poll

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool held_ = false;
  int moving_ = 0;
  bool ignore_range_ = false;
  bool ignore_if_match_ = false;
  int answered_ = 0;
  std::vector<Rule> rules_;
  std::vector<CutRule> cut_rules_;
  int cut_ = 0;
  Match stall_;
  Match body_stall_;
  std::uint64_t body_stall_at_ = 0;
  int stalled_ = 0;
  std::vector<ProxiedRequest> requests_;
  std::atomic<std::uint64_t> bytes_to_clients_{0};

  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kel::testing
