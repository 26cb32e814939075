// When a failed request is sent again and how long the client waits first: the standard
// retry mode of the AWS SDKs. At most `max_attempts` attempts in all; before retry i
// (counted from 0) the client waits random(0, 1) * min(max_backoff, base_delay * 2^i); a
// shared quota of retry tokens stops retry storms when a service keeps failing. A request may
// also have a limit on all its attempts together.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace kel::aws {

struct RetryPolicy {
  int max_attempts = 3;
  std::chrono::milliseconds base_delay{1000};
  std::chrono::milliseconds max_backoff{20'000};
  // All the attempts of one request and the waits between them end within this long of the
  // first attempt's start: a retry whose wait would end at or past it is not made, and an
  // attempt still under way then is cut there. None by default.
  std::optional<std::chrono::milliseconds> total_limit{};
  // The clock total_limit is measured on; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock{};
};

// The wait before retry `retry_index` (0 for the first retry), given a random number in
// [0, 1).
std::chrono::milliseconds backoff_delay(const RetryPolicy& policy, int retry_index,
                                        double random01);

// Throttling and transient error codes, 5xx and 429 answers.
bool is_retryable_service_error(int http_status, std::string_view code);
bool is_throttling_code(std::string_view code);

// The standard mode's token bucket: a retry takes 5 tokens (10 after a timeout), a success
// after retries gives them back, any other success one token, up to the initial 500.
class RetryQuota {
 public:
  bool try_acquire(bool timeout);
  void on_success(int tokens_taken);

 private:
  static constexpr int kCapacity = 500;
  std::atomic<int> tokens_{kCapacity};
};

}  // namespace kel::aws
