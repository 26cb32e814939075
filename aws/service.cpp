// Signing, error reading and the retry loop shared by the AWS clients.
#include "aws/service.hpp"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/xml.hpp"

namespace kel::aws {

namespace {

// Gives a number in [0, 1) for backoff_delay's jitter. Each thread seeds its own engine once, so
// threads share no generator and need no lock.
double random01() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// Waits, or less when `stop` is set; true when the whole wait passed.
bool wait_for(std::chrono::milliseconds delay, std::stop_token stop) {
  // The mutex and condition variable are local and nothing notifies them. Because the predicate is
  // always false, the wait ends only when `delay` runs out or a stop is requested, and a zero
  // delay returns at once.
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

// A body-less error answer (HEAD) still gets a code callers can test.
std::string code_for_status(int status) {
  switch (status) {
    case 304:
      return "NotModified";
    case 400:
      return "BadRequest";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 412:
      return "PreconditionFailed";
    default:
      return "";
  }
}

// Skips leading blanks and an optional <?xml ...?> declaration before matching. So "<Error>"
// matches, and so does "<Error " with attributes, but "<Errors>" does not. A declaration with no
// closing "?>" reads as no error.
bool starts_with_error_element(std::string_view body) {
  std::size_t i = 0;
  auto skip_blank = [&] {
    while (i < body.size() &&
           (body[i] == ' ' || body[i] == '\n' || body[i] == '\r' || body[i] == '\t')) {
      ++i;
    }
  };
  skip_blank();
  if (body.substr(i).starts_with("<?xml")) {
    std::size_t end = body.find("?>", i);
    if (end == std::string_view::npos) return false;
    i = end + 2;
    skip_blank();
  }
  std::string_view rest = body.substr(i);
  return rest.starts_with("<Error>") || rest.starts_with("<Error ");
}

}  // namespace

// Each character must be a letter, a digit or one of the listed symbols, and an empty name is
// refused.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool tchar = std::isalnum(static_cast<unsigned char>(c)) ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!tchar) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// A 2xx answer counts as an error only when its body starts with <Error> and that document parses.
// For any other status, the code and message come from the body when it parses, else the code
// comes from code_for_status. For example, a HEAD 404 with no body gives "NotFound" and an empty
// message.
std::optional<Error> answer_error(const http::Response& response) {
  bool ok = response.status >= 200 && response.status < 300;
  if (ok && !starts_with_error_element(response.body)) return std::nullopt;
  std::optional<xml::ErrorBody> body = xml::parse_error_body(response.body);
  if (ok && !body) return std::nullopt;
  std::string code = body ? body->code : code_for_status(response.status);
  std::string message = body ? body->message : std::string();
  return service_error(response.status, code, message);
}

ServiceClient::ServiceClient(ServiceConfig config)
    : config_(std::move(config)), transport_(config_.http) {}

// Over https with S3 rules, no hash is computed at all.
Result<std::string> ServiceClient::payload_hash(const ServiceCall& call) const {
  if (config_.s3_payload && call.request.scheme == "https") {
    return std::string(sigv4::kUnsignedPayload);
  }
  // A body whose Content-MD5 is signed along with the request is checked by the service
  // against it; the service works out every part's MD5 anyway (its ETag), so signing the
  // SHA-256 as well would only have both sides read every byte once more.
  if (config_.s3_payload && http::find_header(call.request.headers, "content-md5") != nullptr) {
    return std::string(sigv4::kUnsignedPayload);
  }
  // A body already in memory is hashed in one pass.
  if (const auto* view = std::get_if<http::ByteView>(&call.body)) {
    return to_hex(sha256(view->view()));
  }
  if (const auto* reader = std::get_if<http::BodyReader>(&call.body)) {
    // A body that cannot be read twice cannot be hashed before it is sent.
    if (!reader->rewind) {
      if (config_.s3_payload) return std::string(sigv4::kUnsignedPayload);
      return fail(client_error(ErrorKind::Construction, "streamed body cannot be hashed"));
    }
    // Reads the whole body in 256 KiB chunks. The rewind afterwards puts the reader back at its
    // start, ready for the send.
    Sha256 hash;
    std::string buffer(256 * 1024, '\0');
    while (true) {
      Result<std::size_t> got = reader->read(std::span<char>(buffer.data(), buffer.size()));
      if (!got) return fail(got.error());
      if (*got == 0) break;
      hash.update(std::string_view(buffer.data(), *got));
    }
    if (Result<void> r = reader->rewind(); !r) return fail(r.error());
    Digest d = hash.finish();
    return to_hex(d);
  }
  // A call with neither kind of body signs the hash of the empty string.
  return to_hex(sha256(""));
}

Result<http::Response> ServiceClient::send(const ServiceCall& call, std::stop_token stop) const {
  // Headers are checked before anything else, so a bad one fails as a construction error without
  // fetching credentials or sending anything.
  for (const http::Header& h : call.request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return fail(
          client_error(ErrorKind::Construction, "invalid header name or value (" + h.name + ")"));
    }
  }
  // The payload hash is worked out once and reused by every attempt, while credentials and the
  // signature are fetched anew for each attempt.
  bool sign = !call.anonymous && static_cast<bool>(config_.credentials);
  std::string hash;
  if (sign) {
    Result<std::string> h = payload_hash(call);
    if (!h) return fail(h.error());
    hash = std::move(*h);
  }
  const auto* reader = std::get_if<http::BodyReader>(&call.body);
  bool replayable = reader == nullptr || static_cast<bool>(reader->rewind);
  const RetryPolicy& policy = config_.retry;
  // A max_attempts of 0 or less still sends once.
  int max_attempts = std::max(1, policy.max_attempts);
  int tokens_taken = 0;
  auto now = [&policy] { return policy.clock ? policy.clock() : std::chrono::steady_clock::now(); };
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (policy.total_limit) deadline = now() + *policy.total_limit;

  std::optional<Error> last_error;
  std::chrono::milliseconds delay{0};
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    if (attempt > 0) {
      // A stop during the backoff ends the call as cancelled. A streamed body is rewound so that
      // the retry sends it from its start.
      if (!wait_for(delay, stop)) return fail(cancelled_error());
      if (reader != nullptr) {
        if (Result<void> r = reader->rewind(); !r) return fail(r.error());
      }
    }
    // What is left of the limit cuts this attempt; the first one always goes out.
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      // For example, 250.3 ms left rounds up to 251 ms. On the first attempt a spent limit becomes
      // 1 ms, so that attempt still goes out.
      left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now());
      if (*left <= std::chrono::milliseconds(0)) {
        if (attempt > 0) break;
        left = std::chrono::milliseconds(1);
      }
    }
    // Each attempt signs a fresh copy of the request, so signing headers from earlier attempts
    // never pile up.
    http::Request request = call.request;
    if (sign) {
      Result<Credentials> creds = config_.credentials();
      if (!creds) return fail(client_error(ErrorKind::Construction, creds.error()));
      TimePoint now = to_time_point(std::chrono::system_clock::now());
      Digest key = keys_.get(*creds, sigv4::date_stamp(now), config_.scope);
      http::Headers added = sigv4::signing_headers(request, hash, config_.s3_payload, *creds, key,
                                                   config_.scope, now);
      request.headers.insert(request.headers.end(), std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
    }

    http::Outcome outcome = transport_.send(request, call.body, call.hooks, stop, left);
    bool retryable = false;
    bool timeout = false;
    if (outcome) {
      // With an on_chunk hook and a status below 300, the answer is taken as success without
      // looking for an <Error> document in its body.
      bool streamed = call.hooks != nullptr && call.hooks->on_chunk && outcome->status < 300;
      std::optional<Error> error = streamed ? std::nullopt : answer_error(*outcome);
      if (!error) {
        // The number of retry tokens this call took is passed to the shared quota on success.
        quota_.on_success(tokens_taken);
        return std::move(*outcome);
      }
      std::optional<ErrorDetails> details = error_details(*error);
      retryable = details && is_retryable_service_error(outcome->status, details->code);
      last_error = std::move(error);
    } else {
      retryable = outcome.error().retryable;
      std::optional<ErrorDetails> details = error_details(outcome.error().error);
      timeout = details && details->kind == ErrorKind::Timeout;
      last_error = std::move(outcome.error().error);
    }
    // Retrying stops when the failure is final, when the body cannot be read again, or when a stop
    // was requested.
    if (!retryable || !replayable || stop.stop_requested()) break;
    if (attempt + 1 < max_attempts) {
      delay = backoff_delay(policy, attempt, random01());
      // A retry that could only start at the limit would be cut at once.
      if (deadline && now() + delay >= *deadline) break;
      // The shared quota can refuse a retry. A timeout costs 10 tokens and any other failure costs
      // 5, and the running count reaches on_success only if a later attempt succeeds.
      if (!quota_.try_acquire(timeout)) break;
      tokens_taken += timeout ? 10 : 5;
    }
  }
  if (stop.stop_requested() && !last_error) return fail(cancelled_error());
  return fail(std::move(*last_error));
}

}  // namespace kel::aws
