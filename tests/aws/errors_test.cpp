// Client errors read back by callers, and the retry rules: backoff bounds, which answers are
// retried, and the retry quota.
#include "aws/errors.hpp"

#include <gtest/gtest.h>

#include "aws/retry.hpp"

namespace kel::aws {
namespace {

// The context wrapper's cause reads only the kind text, yet error_details, service_error_code and
// http_status still find the service details beneath it.
TEST(ClientErrors, KindIsTheMessageAndDetailsSurviveContext) {
  Error e = Error::context("Failed to get object metadata",
                           service_error(404, "NoSuchKey", "The specified key does not exist."));
  EXPECT_EQ(e.cause()->message(), "service error");
  std::optional<ErrorDetails> d = error_details(e);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->kind, ErrorKind::Service);
  EXPECT_EQ(d->http_status, 404);
  EXPECT_EQ(d->code, "NoSuchKey");
  EXPECT_EQ(d->message, "The specified key does not exist.");
  EXPECT_EQ(service_error_code(e), "NoSuchKey");
  EXPECT_EQ(http_status(e), 404);
  EXPECT_EQ(describe_error(e),
            "service error: HTTP 404 NoSuchKey: The specified key does not exist.");
}

// message() is always the kind's fixed text; code and message are kept in separate fields, so
// colons in them are returned unchanged rather than parsed from text.
TEST(ClientErrors, EmptyCodeOrMessageAndOtherKinds) {
  struct Case {
    Error error;
    ErrorKind kind;
    std::optional<int> status;
    std::string code, message, text;
  };
  std::vector<Case> cases = {
      {service_error(500, "InternalError", ""), ErrorKind::Service, 500, "InternalError", "",
       "service error"},
      {service_error(403, "", ""), ErrorKind::Service, 403, "", "", "service error"},
      {service_error(400, "Bad", "a: b: c"), ErrorKind::Service, 400, "Bad", "a: b: c",
       "service error"},
      // Codes and messages come back exactly as sent, colons and all.
      {service_error(404, "NoSuchKey:x", "m"), ErrorKind::Service, 404, "NoSuchKey:x", "m",
       "service error"},
      {service_error(400, "Odd: code", ""), ErrorKind::Service, 400, "Odd: code", "",
       "service error"},
      {service_error(400, "Code:", ": message"), ErrorKind::Service, 400, "Code:", ": message",
       "service error"},
      {service_error(403, "", "only: a message"), ErrorKind::Service, 403, "", "only: a message",
       "service error"},
      {client_error(ErrorKind::Dispatch, "Couldn't connect"), ErrorKind::Dispatch, std::nullopt, "",
       "", "dispatch failure"},
      {client_error(ErrorKind::Response, "cut"), ErrorKind::Response, std::nullopt, "", "",
       "response error"},
      {client_error(ErrorKind::Timeout, "slow"), ErrorKind::Timeout, std::nullopt, "", "",
       "request has timed out"},
      {client_error(ErrorKind::Construction, "bad"), ErrorKind::Construction, std::nullopt, "", "",
       "failed to construct request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe_error(c.error));
    EXPECT_EQ(c.error.message(), c.text);
    std::optional<ErrorDetails> d = error_details(c.error);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->http_status, c.status);
    EXPECT_EQ(d->code, c.code);
    EXPECT_EQ(d->message, c.message);
    // None of these is flagged as cancelled; only cancelled_error sets that.
    EXPECT_FALSE(d->cancelled);
  }
  // A cancellation is a dispatch failure with the cancelled flag, and the flag is still found
  // through a context wrapper.
  EXPECT_TRUE(is_cancelled(Error::context("Failed to get object", cancelled_error())));
  EXPECT_EQ(cancelled_error().message(), "dispatch failure");
  // An error built from plain text has no details, and its service code reads as empty.
  EXPECT_FALSE(error_details(Error("No such file or directory")).has_value());
  EXPECT_EQ(service_error_code(Error("plain")), "");
}

// The delay is 1 s times 2^attempt, capped at 20 s, then multiplied by the jitter: attempt 0 at
// 0.999999 gives 999.999 ms, truncated to 999; attempt 1 at 0.5 gives 2000 × 0.5 = 1000; attempt 5
// would be 32 s and is capped; attempt 60 must also cap and not overflow.
TEST(Retry, BackoffGrowsThenCapsAndScalesWithJitter) {
  RetryPolicy p;  // 1 s base, 20 s cap
  using std::chrono::milliseconds;
  EXPECT_EQ(backoff_delay(p, 0, 0.999999), milliseconds(999));
  EXPECT_EQ(backoff_delay(p, 1, 0.5), milliseconds(1000));
  EXPECT_EQ(backoff_delay(p, 4, 1.0), milliseconds(16000));
  EXPECT_EQ(backoff_delay(p, 5, 1.0), milliseconds(20000));
  EXPECT_EQ(backoff_delay(p, 60, 1.0), milliseconds(20000));
  EXPECT_EQ(backoff_delay(p, 3, 0.0), milliseconds(0));
}

TEST(Retry, RetriedAnswers) {
  struct Case {
    int status;
    const char* code;
    bool retried;
  };
  // Retried: 5xx except 501, 429, and throttling or timeout codes under any status, even 200;
  // AccessDenied and the other client errors are not.
  for (const Case& c : {Case{500, "InternalError", true}, Case{503, "SlowDown", true},
                        Case{502, "", true}, Case{504, "", true}, Case{429, "", true},
                        Case{400, "Throttling", true}, Case{400, "RequestTimeout", true},
                        Case{200, "InternalError", true}, Case{200, "AccessDenied", false},
                        Case{404, "NoSuchKey", false}, Case{403, "AccessDenied", false},
                        Case{400, "InvalidArgument", false}, Case{501, "NotImplemented", false}}) {
    EXPECT_EQ(is_retryable_service_error(c.status, c.code), c.retried) << c.status << c.code;
  }
}

// After 100 grants the quota is empty; once on_success(10) refills it, an acquire with true
// succeeds and leaves too little for one with false at 5 tokens.
TEST(Retry, QuotaRunsOutAndRefills) {
  RetryQuota quota;
  int granted = 0;
  while (quota.try_acquire(false)) ++granted;
  EXPECT_EQ(granted, 100);  // 500 tokens at 5 each
  quota.on_success(10);
  EXPECT_TRUE(quota.try_acquire(true));
  EXPECT_FALSE(quota.try_acquire(false));
}

}  // namespace
}  // namespace kel::aws
