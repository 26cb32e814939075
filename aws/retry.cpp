// Backoff, retryable errors and the retry quota.
#include "aws/retry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kel::aws {

std::chrono::milliseconds backoff_delay(const RetryPolicy& policy, int retry_index,
                                        double random01) {
  double base = static_cast<double>(policy.base_delay.count());
  double cap = static_cast<double>(policy.max_backoff.count());
  // The exponent is clamped to 30 so the power stays finite, and a negative index counts as the
  // first retry.
  double ceiling = std::min(cap, base * std::pow(2.0, std::clamp(retry_index, 0, 30)));
  double r = std::clamp(random01, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(ceiling * r));
}

bool is_throttling_code(std::string_view code) {
  static constexpr std::array<std::string_view, 14> kCodes = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

bool is_retryable_service_error(int http_status, std::string_view code) {
  static constexpr std::array<std::string_view, 5> kTransient = {
      "RequestTimeout", "RequestTimeoutException", "InternalError", "IDPCommunicationError",
      "ServiceUnavailable"};
  // These statuses are retried whatever the code says; any other status only for a listed
  // throttling or transient code.
  if (http_status == 429 || http_status == 500 || http_status == 502 || http_status == 503 ||
      http_status == 504) {
    return true;
  }
  return is_throttling_code(code) ||
         std::find(kTransient.begin(), kTransient.end(), code) != kTransient.end();
}

// Takes tokens from the bucket without a lock: a timeout costs 10, other errors 5. It returns
// false, taking nothing, once fewer than the cost remain. A failed compare_exchange_weak reloads
// current, so the loop retries with the fresh count.
bool RetryQuota::try_acquire(bool timeout) {
  int cost = timeout ? 10 : 5;
  int current = tokens_.load(std::memory_order_relaxed);
  while (current >= cost) {
    if (tokens_.compare_exchange_weak(current, current - cost, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Refunds what a retried request took, or 1 when it took none, without passing kCapacity. For
// example, at kCapacity - 3 a refund of 5 stops at kCapacity.
void RetryQuota::on_success(int tokens_taken) {
  int give = tokens_taken > 0 ? tokens_taken : 1;
  int current = tokens_.load(std::memory_order_relaxed);
  while (current < kCapacity) {
    int next = std::min(kCapacity, current + give);
    if (tokens_.compare_exchange_weak(current, next, std::memory_order_relaxed)) return;
  }
}

}  // namespace kel::aws
