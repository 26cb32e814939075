// The small transfer rules on their own: role session names, part sizes past 10,000 parts,
// the capped progress of server-side copies, the short kinds of client errors and which answers
// hold a whole object.
#include <gtest/gtest.h>

#include <limits>

#include "aws/errors.hpp"
#include "aws/s3_types.hpp"
#include "operations/s3.hpp"

namespace kel {
namespace {

using namespace s3_rules;

TEST(S3Rules, RoleSessionNamesCountFromZeroAndEndInWholeSeconds) {
  EXPECT_EQ(role_session_name(0, 1700000000), "kel-chain-0-1700000000");
  EXPECT_EQ(role_session_name(1, 1700000000), "kel-chain-1-1700000000");
  EXPECT_EQ(role_session_name(12, 5), "kel-chain-12-5");
}

TEST(S3Rules, PartSizeGrowsOnlyPastTenThousandParts) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Case {
    std::uint64_t size, base, expected;
  };
  const Case cases[] = {
      {0, kUploadPartSize, kUploadPartSize},
      {20 * MiB + 1, kUploadPartSize, kUploadPartSize},
      {10'000 * kUploadPartSize, kUploadPartSize, kUploadPartSize},
      // One byte more needs 10,485,761-byte parts: rounded up to 11 MiB.
      {10'000 * kUploadPartSize + 1, kUploadPartSize, 11 * MiB},
      {10'000 * kCopyPartSize, kCopyPartSize, kCopyPartSize},
      // 5 TiB: 549,755,814 bytes a part at least, 525 MiB as whole MiB.
      {5 * 1024 * 1024 * MiB, kCopyPartSize, 525 * MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::uint64_t part = part_size_for(c.size, c.base);
    EXPECT_EQ(part, c.expected);
    EXPECT_EQ(part % MiB, 0u);
    EXPECT_LE((c.size + part - 1) / part, kMaxParts);
  }
}

// The part plan covers every byte once, in order, for sizes up to the largest a server can
// announce (a Content-Length near 2^63 once overflowed the signed arithmetic).
TEST(S3Rules, PartPlanCoversEveryByteOnceUpToTheLargestSizes) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint64_t size, part_size, count;
    PartRange last;
  };
  const Case cases[] = {
      {5'242'881, kCopyPartSize, 1, {0, 5'242'880}},
      {kCopyPartSize, kCopyPartSize, 1, {0, kCopyPartSize - 1}},
      {kCopyPartSize + 1, kCopyPartSize, 2, {kCopyPartSize, kCopyPartSize}},
      {2 * kCopyPartSize, kCopyPartSize, 2, {kCopyPartSize, 2 * kCopyPartSize - 1}},
      {kTop,
       part_size_for(kTop, kCopyPartSize),
       10'000,
       {9'999 * part_size_for(kTop, kCopyPartSize), kTop - 1}},
      {kTop, kTop, 1, {0, kTop - 1}},
      {kTop + 1, kTop, 2, {kTop, kTop}},
      {std::numeric_limits<std::uint64_t>::max(), kTop, 3, {2 * kTop, 2 * kTop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " in " + std::to_string(c.part_size));
    const std::uint64_t count = part_count(c.size, c.part_size);
    EXPECT_EQ(count, c.count);
    EXPECT_LE(count, kMaxParts);
    EXPECT_EQ(part_range(c.size, c.part_size, count - 1), c.last);
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const PartRange r = part_range(c.size, c.part_size, i);
      ASSERT_EQ(r.first, next);
      ASSERT_LE(r.last - r.first, c.part_size - 1);
      ASSERT_LT(r.last, c.size);
      next = r.last + 1;
    }
    EXPECT_EQ(next, c.size) << "the plan leaves bytes out";
  }
  EXPECT_EQ(part_count(0, kCopyPartSize), 0u);
}

TEST(S3Rules, CopyProgressIsNinetyFivePercentOfTheBytesDoneAndNeverMore) {
  struct Case {
    std::int64_t done, size;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {5'242'881, 5'242'881, 4'980'736},
      {52'428'800, 52'428'800, 49'807'360},
      {52'428'800, 52'428'801, 49'807'360},
      {52'428'801, 52'428'801, 49'807'360},
      {52'428'800, 104'857'600, 49'807'360},
      {104'857'600, 104'857'600, 99'614'720},
      {200, 100, 95},  // beyond the size: still capped at 95 %
      {0, 100, 0},
      {-5, 100, 0},
      {10, 0, 0},  // not a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.size));
    EXPECT_EQ(copy_progress(c.done, c.size), c.expected);
  }
}

TEST(S3Rules, ShortKindNamesTheClientErrorUnderAnyContext) {
  Error service = aws::service_error(403, "AccessDenied", "secret detail");
  EXPECT_EQ(short_kind(service), "service error");
  EXPECT_EQ(short_kind(Error::context("Failed to delete object", service)), "service error");
  EXPECT_EQ(short_kind(aws::cancelled_error()), "dispatch failure");
  EXPECT_EQ(short_kind(aws::client_error(aws::ErrorKind::Timeout, "x")), "request has timed out");
  EXPECT_EQ(short_kind(Error("not a regular file")), "not a regular file");
}

// A flattened error keeps only its text, and whether the stop caused it: a part ended through
// its stop token is the stop's under any context, a part the service refused is not.
TEST(S3Rules, ShortErrorKeepsTheTextAndWhetherTheStopCausedIt) {
  struct Case {
    Error error;
    std::string message;
    bool stopped;
  };
  const Case cases[] = {
      {aws::cancelled_error(), "Failed to upload part 2: dispatch failure", true},
      {Error::context("Failed to create", aws::cancelled_error()),
       "Failed to upload part 2: dispatch failure", true},
      {aws::service_error(500, "InternalError", ""), "Failed to upload part 2: service error",
       false},
      {Error::stopped("Transfer cancelled"), "Failed to upload part 2: Transfer cancelled", true},
      {Error("not a regular file"), "Failed to upload part 2: not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.caused_by_stop(), c.stopped);
    const Error flat = short_error("Failed to upload part 2", c.error);
    EXPECT_EQ(flat.message(), c.message);
    EXPECT_EQ(flat.cause(), nullptr);
    EXPECT_EQ(flat.caused_by_stop(), c.stopped);
  }
}

// An answer to a GET without Range is the whole object only as a 200 whose Content-Range, if it
// has one, names every byte it carries; a part, another total or a 206 fails, saying what came.
TEST(S3Rules, OnlyAnAnswerThatSaysSoHoldsTheWholeObject) {
  struct Case {
    int status;
    std::optional<std::string> range;
    std::optional<std::int64_t> length;
    std::string failure;  // empty for the whole object
  };
  const Case cases[] = {
      {200, std::nullopt, 300'000, ""},
      {200, std::nullopt, std::nullopt, ""},
      {200, "bytes 0-299999/300000", 300'000, ""},
      {200, "bytes 0-299999/300000", std::nullopt, ""},
      {206, "bytes 0-99999/300000", 100'000, "Received bytes 0-99999 of an object of 300000 bytes"},
      {200, "bytes 0-99999/300000", 100'000, "Received bytes 0-99999 of an object of 300000 bytes"},
      {206, "bytes 100-299999/300000", 299'900,
       "Received bytes 100-299999 of an object of 300000 bytes"},
      {200, "bytes 0-299999/300000", 100'000, "Received 100000 bytes of an object of 300000 bytes"},
      {206, "bytes 0-299999/300000", 300'000,
       "Received a 206 answer with Content-Range 'bytes 0-299999/300000' for the whole object"},
      {206, "bytes 0-99999/*", 100'000,
       "Received a 206 answer with Content-Range 'bytes 0-99999/*' for the whole object"},
      {200, "bytes 0-99999/*", 100'000,
       "Received a 200 answer with Content-Range 'bytes 0-99999/*' for the whole object"},
      {200, "pages 1-2", 100'000,
       "Received a 200 answer with Content-Range 'pages 1-2' for the whole object"},
      {206, std::nullopt, 100'000,
       "Received a 206 answer without Content-Range for the whole object"},
      {203, std::nullopt, 100'000,
       "Received a 203 answer without Content-Range for the whole object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.range.value_or("-"));
    aws::s3::ObjectHead head;
    head.status = c.status;
    head.content_range = c.range;
    head.content_length = c.length;
    Result<void> whole = whole_answer(head);
    EXPECT_EQ(whole ? "" : whole.error().message(), c.failure);
  }
}

}  // namespace
}  // namespace kel
