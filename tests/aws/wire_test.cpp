// The wire forms: percent-encoding, dates, S3 XML answers and headers, STS answers.
#include <gtest/gtest.h>

#include <limits>

#include "aws/crypto.hpp"
#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/s3_wire.hpp"
#include "aws/service.hpp"
#include "aws/sts_client.hpp"
#include "aws/time_format.hpp"

namespace kel::aws {
namespace {

using namespace std::chrono;

TEST(Encoding, PercentEncodingAndCopySources) {
  // Unreserved characters pass unchanged. The second argument decides what happens to "/": with
  // false it becomes "%2F", with true it stays bare. "+" and "%" are always encoded.
  EXPECT_EQ(uri_encode("AZaz09-._~", false), "AZaz09-._~");
  EXPECT_EQ(uri_encode("a b+c%/d", false), "a%20b%2Bc%25%2Fd");
  EXPECT_EQ(uri_encode("a b+c%/d", true), "a%20b%2Bc%25/d");
  // Non-ASCII text is encoded byte by byte from its UTF-8 form, so "ü" gives "%C3%BC".
  EXPECT_EQ(uri_encode("ü", true), "%C3%BC");
  // copy_source joins bucket and key with "/" and encodes the key. Slashes, dots and ".." stay as
  // written, while space, "?", "+", "%" and "ü" are encoded.
  EXPECT_EQ(copy_source("bkt", "dir a//b/../ü?+%.txt"), "bkt/dir%20a//b/../%C3%BC%3F%2B%25.txt");
  // With true, "+" decodes to a space, while "%2B" still gives "+". Malformed escapes such as
  // "%zz" and a trailing "%4" are kept as text instead of failing.
  EXPECT_EQ(uri_decode("a%20b+c%2Bd%zz%4", true), "a b c+d%zz%4");
  EXPECT_EQ(uri_decode("a+b", false), "a+b");
  EXPECT_EQ(range_value(0, 99), "bytes=0-99");
  // range_value does not check its end, so an end of -1 yields "bytes=0--1". This is why negative
  // sizes from a server must never reach it.
  EXPECT_EQ(range_value(0, -1), "bytes=0--1");
  // All five XML special characters are escaped, the apostrophe included.
  EXPECT_EQ(xml_escape("\"a\"&<b>'"), "&quot;a&quot;&amp;&lt;b&gt;&apos;");
}

// RFC 4648's vectors, every byte value (a sign-extension slip shows on the high ones), and the
// Content-MD5 of known texts.
TEST(Encoding, Base64AndContentMd5) {
  // Passes the string's bytes to to_base64 as unsigned char.
  auto b64 = [](std::string_view s) {
    return to_base64({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
  };
  for (auto [in, out] : {std::pair{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(b64(in), out) << in;
  }
  // The expected outputs cover the last two alphabet characters, "/" and "+", and the "=" padding
  // after a trailing partial group.
  EXPECT_EQ(b64("\xff\xfe\xfd\x80"), "//79gA==");
  EXPECT_EQ(b64(std::string_view("\x00\x10\x83", 3)), "ABCD");
  EXPECT_EQ(b64(std::string_view("\xfb\xef\xbe", 3)), "++++");
  // Content-MD5 is the base64 of the raw digest, while to_hex gives the usual hex text of the same
  // digest.
  EXPECT_EQ(to_base64(*md5("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(to_hex(*md5("The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(TimeFormat, StampsAndDates) {
  // The 750 ms fraction shows which forms keep sub-seconds. amz_date and http_date drop it,
  // parse_iso8601 keeps it, and parse_http_date yields whole seconds.
  TimePoint t = sys_days{2024y / January / 2} + 12h + 30min + 45s + 750ms;
  EXPECT_EQ(amz_date(t), "20240102T123045Z");
  EXPECT_EQ(http_date(t), "Tue, 02 Jan 2024 12:30:45 GMT");
  EXPECT_EQ(parse_http_date("Tue, 02 Jan 2024 12:30:45 GMT"), floor<seconds>(t));
  EXPECT_EQ(parse_iso8601("2024-01-02T12:30:45.750Z"), t);
  EXPECT_EQ(parse_iso8601("2024-01-02T12:30:45Z"), floor<seconds>(t));
  // The offset is subtracted to reach UTC: 14:30:45 at +02:00 is 12:30:45Z.
  EXPECT_EQ(parse_iso8601("2024-01-02T14:30:45.750+02:00"), t);
  // All of these are refused. 2024-01-02 is a Tuesday, so "Mon" fails, day 32 does not exist,
  // "Foo" is no month, the long weekday and two-digit year form is not read, and the zone must be
  // GMT.
  for (const char* bad : {"", "Mon, 02 Jan 2024 12:30:45 GMT", "Tue, 32 Jan 2024 12:30:45 GMT",
                          "Tue, 02 Foo 2024 12:30:45 GMT", "Tuesday, 02-Jan-24 12:30:45 GMT",
                          "Tue, 02 Jan 2024 12:30:45 UTC"}) {
    EXPECT_FALSE(parse_http_date(bad).has_value()) << bad;
  }
  // Each is refused: month 13, a space in place of T, a missing zone, and a dot with no fraction
  // digits.
  for (const char* bad : {"2024-13-02T12:30:45Z", "2024-01-02 12:30:45Z", "2024-01-02T12:30:45",
                          "2024-01-02T12:30:45.Z"}) {
    EXPECT_FALSE(parse_iso8601(bad).has_value()) << bad;
  }
}

// The system clock's nanoseconds end in 1677 and 2262; dates beyond must neither wrap nor
// overflow, and dates outside the years 0001-9999 are invalid.
TEST(TimeFormat, EveryYearFrom0001To9999ReadsAsWrittenAndNothingOutside) {
  struct Case {
    std::string iso;
    std::optional<TimePoint> want;
  };
  // The readable cases include years 1500, 2788 and 4048, which lie outside the nanosecond range.
  // Both limits are judged after the offset is applied, and second 60 is refused.
  const std::vector<Case> cases = {
      {"1500-01-01T00:00:00Z", sys_days{1500y / January / 1}},
      {"4048-01-02T12:30:45Z", sys_days{4048y / January / 2} + 12h + 30min + 45s},
      {"2788-05-01T12:00:00.5Z", sys_days{2788y / May / 1} + 12h + 500ms},
      {"0001-01-01T00:00:00Z", sys_days{1y / January / 1}},
      {"9999-12-31T23:59:59.999Z", sys_days{9999y / December / 31} + 23h + 59min + 59s + 999ms},
      {"0001-01-01T00:30:00-01:00", sys_days{1y / January / 1} + 1h + 30min},
      {"0000-12-31T23:59:59Z", std::nullopt},
      {"0001-01-01T00:30:00+01:00", std::nullopt},  // 0000-12-31 in UTC
      {"9999-12-31T23:30:00-01:00", std::nullopt},  // 10000-01-01 in UTC
      {"9999-12-31T23:59:60Z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(parse_iso8601(c.iso), c.want);
  }
  struct HttpCase {
    std::string text;
    std::optional<TimePoint> want;
  };
  // Every readable date is written back through http_date and must give the same text, so reading
  // and writing agree at both ends of the range.
  const std::vector<HttpCase> http_cases = {
      {"Sat, 02 Jan 2275 12:30:45 GMT", sys_days{2275y / January / 2} + 12h + 30min + 45s},
      // The weekday of a wrapped date (1690) once made this read; 2275-01-02 is a Saturday.
      {"Tue, 02 Jan 2275 12:30:45 GMT", std::nullopt},
      {"Mon, 01 Jan 0001 00:00:00 GMT", sys_days{1y / January / 1}},
      {"Fri, 31 Dec 9999 23:59:59 GMT", sys_days{9999y / December / 31} + 23h + 59min + 59s},
      {"Sun, 31 Dec 0000 00:00:00 GMT", std::nullopt},
  };
  for (const HttpCase& c : http_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text), c.want);
    if (c.want) {
      EXPECT_EQ(http_date(*c.want), c.text);
    }
  }
  // Formats the last day of year 9999.
  EXPECT_EQ(amz_date(sys_days{9999y / December / 31}), "99991231T000000Z");
}

TEST(S3Wire, ListingPageDecodesKeysAndKeepsTheToken) {
  // With EncodingType url, keys and prefixes are percent-decoded with "+" as a space:
  // "p%2Fa+b%2Bc%09t" gives "p/a b+c\tt". NextContinuationToken is kept exactly as sent.
  const char* body = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><EncodingType>url</EncodingType>
<Name>b</Name><Prefix>p%2F</Prefix><KeyCount>3</KeyCount><IsTruncated>true</IsTruncated>
<NextContinuationToken>1/ab+c==</NextContinuationToken>
<Contents><Key>p%2Fa+b%2Bc%09t</Key><LastModified>2024-01-02T12:30:45.750Z</LastModified>
<ETag>&quot;abc&quot;</ETag><Size>12</Size><StorageClass>STANDARD</StorageClass></Contents>
<Contents><Key>p%2F%C3%BC</Key></Contents>
<Contents><Size>1</Size></Contents>
<CommonPrefixes><Prefix>p%2Fsub%2F</Prefix></CommonPrefixes><CommonPrefixes></CommonPrefixes>
</ListBucketResult>)";
  Result<s3::ListObjectsV2Result> r = s3::parse_list_objects_v2(body);
  ASSERT_TRUE(r.has_value()) << r.error().report();
  ASSERT_EQ(r->contents.size(), 2u);  // an entry without a key is dropped
  EXPECT_EQ(r->contents[0].key, "p/a b+c\tt");
  EXPECT_EQ(r->contents[0].size, 12);
  EXPECT_EQ(r->contents[0].etag, "\"abc\"");
  EXPECT_EQ(r->contents[0].last_modified,
            sys_days{2024y / January / 2} + 12h + 30min + 45s + 750ms);
  EXPECT_EQ(r->contents[1].key, "p/ü");
  // An entry without Size or LastModified leaves them absent rather than zero.
  EXPECT_FALSE(r->contents[1].size.has_value());
  EXPECT_FALSE(r->contents[1].last_modified.has_value());
  // The empty CommonPrefixes element adds no prefix.
  EXPECT_EQ(r->common_prefixes, std::vector<std::string>{"p/sub/"});
  EXPECT_EQ(r->is_truncated, true);
  EXPECT_EQ(r->next_continuation_token, "1/ab+c==");
  // KeyCount is taken as sent (3), not counted from the kept entries (2).
  EXPECT_EQ(r->key_count, 3);

  // Without encoding-type the text is taken as it stands, "+" and "%" included.
  r = s3::parse_list_objects_v2(
      "<ListBucketResult><Contents><Key>a+b%20</Key></Contents></ListBucketResult>");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->contents.at(0).key, "a+b%20");
  // IsTruncated stays unset when it is absent; it does not become false.
  EXPECT_FALSE(r->is_truncated.has_value());

  // Empty text, an unclosed root, non-XML, and a declaration with no root element are all response
  // errors.
  for (const char* bad : {"", "<ListBucketResult>", "not XML", "<?xml version=\"1.0\"?>"}) {
    Result<s3::ListObjectsV2Result> e = s3::parse_list_objects_v2(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().message(), "response error");
  }
}

// What S3-compatible servers send: the members under a root of another name (moto's
// ...Response), a namespace prefix, or no namespace. A completed operation must never read as
// failed; only an error document at the root is one.
TEST(S3Wire, AnswersAreReadByTheirMembersUnderAnyRoot) {
  // The root text may carry attributes, so the closing tag uses only the name before the first
  // space. For example, "s3:Answer xmlns:s3=..." closes as "s3:Answer".
  auto wrapped = [](const std::string& root, const std::string& members) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
           " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + members + "</" +
           root.substr(0, root.find(' ')) + ">";
  };
  const std::vector<std::string> roots = {"CompleteMultipartUploadResponse",
                                          "CompleteMultipartUploadResult", "Result",
                                          "s3:Answer xmlns:s3=\"urn:x\""};
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    auto done = s3::parse_complete_multipart_upload(
        wrapped(root,
                "<Location>http://h/b/k</Location><Bucket>b</Bucket><Key>k</Key>"
                "<ETag>&quot;d41d8cd98f00b204e9800998ecf8427e-2&quot;</ETag>"));
    ASSERT_TRUE(done.has_value()) << done.error().report();
    EXPECT_EQ(done->etag, "\"d41d8cd98f00b204e9800998ecf8427e-2\"");
    EXPECT_EQ(done->location, "http://h/b/k");

    auto created = s3::parse_create_multipart_upload(
        wrapped(root, "<Bucket>b</Bucket><Key>k</Key><UploadId>up-1</UploadId>"));
    ASSERT_TRUE(created.has_value()) << created.error().report();
    EXPECT_EQ(created->upload_id, "up-1");

    auto copied = s3::parse_copy_result(
        wrapped(root, "<LastModified>2024-01-02T00:00:00.000Z</LastModified><ETag>\"e\"</ETag>"));
    ASSERT_TRUE(copied.has_value()) << copied.error().report();
    EXPECT_EQ(copied->etag, "\"e\"");
    // A LastModified with a zero fraction reads as midnight of that day.
    EXPECT_EQ(copied->last_modified, sys_days{2024y / January / 2});

    auto listed = s3::parse_list_objects_v2(
        wrapped(root,
                "<IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>"
                "<Contents><Key>a</Key><Size>1</Size></Contents>"
                "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes>"));
    ASSERT_TRUE(listed.has_value()) << listed.error().report();
    ASSERT_EQ(listed->contents.size(), 1u);
    EXPECT_EQ(listed->contents[0].key, "a");
    EXPECT_EQ(listed->common_prefixes, std::vector<std::string>{"d/"});
    EXPECT_EQ(listed->is_truncated, true);
    EXPECT_EQ(listed->next_continuation_token, "t");
  }

  // An error document at the root is the service's error, whatever answer was expected; its code
  // and message survive.
  for (const std::string& body :
       {std::string("<Error><Code>InternalError</Code><Message>try again</Message></Error>"),
        std::string("<s3:Error xmlns:s3=\"urn:x\"><s3:Code>InternalError</s3:Code>"
                    "<s3:Message>try again</s3:Message></s3:Error>"),
        std::string("<ErrorResponse><Error><Code>InternalError</Code>"
                    "<Message>try again</Message></Error></ErrorResponse>")}) {
    SCOPED_TRACE(body);
    std::vector<Error> errors;
    // Every reader, whatever answer it expects, must turn the same error document into the same
    // service error.
    errors.push_back(s3::parse_complete_multipart_upload(body).error());
    errors.push_back(s3::parse_create_multipart_upload(body).error());
    errors.push_back(s3::parse_copy_result(body).error());
    errors.push_back(s3::parse_list_objects_v2(body).error());
    for (const Error& e : errors) {
      EXPECT_EQ(e.message(), "service error");
      EXPECT_EQ(service_error_code(e), "InternalError");
      EXPECT_EQ(error_details(e)->message, "try again");
    }
  }
}

TEST(S3Wire, MultipartAndCopyAnswers) {
  auto copy = s3::parse_copy_result(
      "<CopyPartResult><LastModified>2024-01-02T00:00:00Z</LastModified>"
      "<ETag>\"e1\"</ETag></CopyPartResult>");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->etag, "\"e1\"");

  auto created = s3::parse_create_multipart_upload(
      "<InitiateMultipartUploadResult xmlns=\"x\"><Bucket>b</Bucket><UploadId>2~u</UploadId>"
      "</InitiateMultipartUploadResult>");
  // The upload ID is kept as sent, "~" included.
  EXPECT_EQ(created->upload_id, "2~u");
  created = s3::parse_create_multipart_upload(
      "<InitiateMultipartUploadResult><UploadId></UploadId></InitiateMultipartUploadResult>");
  // An empty UploadId reads as absent, not as an empty string.
  EXPECT_FALSE(created->upload_id.has_value());

  // Some servers answer the completion with an empty ETag.
  auto done = s3::parse_complete_multipart_upload(
      "<CompleteMultipartUploadResult><Location>l</Location><ETag></ETag>"
      "</CompleteMultipartUploadResult>");
  ASSERT_TRUE(done.has_value());
  // An empty ETag in a completion is kept as an empty string, unlike the empty UploadId above, and
  // the completion still succeeds.
  EXPECT_EQ(done->etag, "");

  // Parts are written in the order given, ETag before PartNumber, and each ETag is XML-escaped,
  // its quotes and "&" included.
  EXPECT_EQ(s3::complete_multipart_upload_body({{1, "\"a\""}, {2, "b&"}}),
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><ETag>&quot;a&quot;</ETag><PartNumber>1</PartNumber></Part>"
            "<Part><ETag>b&amp;</ETag><PartNumber>2</PartNumber></Part>"
            "</CompleteMultipartUpload>");
}

// A 2xx answer is a success only when it holds its result: moto's and Ceph's documents pass,
// while an empty body, another document or a result without its ETag is a response error, and
// an <Error> in a 200 is the service's error.
TEST(S3Wire, AnswersMustHoldTheResultTheyStandFor) {
  // Chooses which of the three readers a case runs through.
  enum class Reader { Copy, Complete, Listing };
  struct Case {
    Reader reader;
    std::string body;
    std::string outcome;  // "ok", or the error's message
  };
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string ns = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";
  const std::string error = "<Error><Code>SlowDown</Code><Message>m</Message></Error>";
  const std::vector<Case> cases = {
      // Ceph and moto
      {Reader::Copy,
       xml + "<CopyObjectResult" + ns +
           "><LastModified>2024-01-02T00:00:00.000Z</LastModified>"
           "<ETag>&quot;e&quot;</ETag></CopyObjectResult>",
       "ok"},
      {Reader::Copy, "<CopyPartResult><ETag>\"p\"</ETag></CopyPartResult>", "ok"},
      {Reader::Complete,
       xml + "<CompleteMultipartUploadResult" + ns +
           "><Location>l</Location><Bucket>b</Bucket><Key>k</Key><ETag></ETag>"
           "</CompleteMultipartUploadResult>",
       "ok"},
      {Reader::Complete,
       "<CompleteMultipartUploadResponse><Bucket>b</Bucket><Key>k</Key>"
       "<ETag>\"x-2\"</ETag></CompleteMultipartUploadResponse>",
       "ok"},
      {Reader::Listing,
       xml + "<ListBucketResult" + ns +
           "><Name>b</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated></ListBucketResult>",
       "ok"},
      {Reader::Listing, "<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>", "ok"},
      {Reader::Listing, "<R><CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes></R>", "ok"},
      // what no copy, completion or listing looks like
      {Reader::Copy, "", "response error"},
      {Reader::Copy, "  \r\n", "response error"},
      {Reader::Copy, "<Foo/>", "response error"},
      {Reader::Copy, "<CopyObjectResult></CopyObjectResult>", "response error"},
      {Reader::Copy, "<CopyObjectResult><Foo><ETag>e</ETag></Foo></CopyObjectResult>",
       "response error"},
      {Reader::Complete, "", "response error"},
      {Reader::Complete, "<Foo/>", "response error"},
      {Reader::Complete,
       "<CompleteMultipartUploadResult><Location>l</Location>"
       "</CompleteMultipartUploadResult>",
       "response error"},
      {Reader::Listing, "", "response error"},
      {Reader::Listing, "<Foo/>", "response error"},
      {Reader::Listing, "<ListBucketResult><Foo/></ListBucketResult>", "response error"},
      {Reader::Listing, "<CopyObjectResult><ETag>e</ETag></CopyObjectResult>", "response error"},
      // an error document, also after the blank lines S3 sends before it
      {Reader::Copy, xml + "\n\n" + error, "service error"},
      {Reader::Complete, xml + "\n\n" + error, "service error"},
      {Reader::Listing, error, "service error"},
  };
  // A Copy case succeeds only with an ETag directly under the root. A Complete case needs an ETag
  // element, even an empty one, and a Listing case needs some listing member, so an empty root
  // fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::optional<Error> e;
    switch (c.reader) {
      case Reader::Copy:
        if (auto r = s3::parse_copy_result(c.body); !r) e = r.error();
        break;
      case Reader::Complete:
        if (auto r = s3::parse_complete_multipart_upload(c.body); !r) e = r.error();
        break;
      case Reader::Listing:
        if (auto r = s3::parse_list_objects_v2(c.body); !r) e = r.error();
        break;
    }
    // A success maps to "ok", so one comparison covers both successes and error messages.
    EXPECT_EQ(e ? e->message() : std::string("ok"), c.outcome);
  }
  // The service client reads an <Error> in a 200 before any of these readers sees the body.
  EXPECT_TRUE(answer_error(http::Response{200, {}, xml + "\n\n" + error}).has_value());
}

// What the answer to a ranged GET may carry: the bytes of the asked range and no more, whatever
// a server sends or announces.
TEST(S3Wire, RangedAnswersHoldTheAskedRangeOrFail) {
  struct Case {
    int status;
    http::Headers headers;
    s3::ByteRange asked;
    std::optional<std::uint64_t> length;  // none: a response error
  };
  // Builds headers with Content-Range alone, or with Content-Length as well.
  auto range = [](const std::string& v) { return http::Headers{{"content-range", v}}; };
  auto ranged = [](const std::string& v, const std::string& length) {
    return http::Headers{{"content-range", v}, {"content-length", length}};
  };
  // Asking for 0 to max covers 2^63 bytes, which fits in the unsigned length returned.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // For a 206 the Content-Range must start at the asked start and end at the asked end, or earlier
  // only where the object ends. Asking 990-5000 of a 1000-byte object gives 990-999, 10 bytes. Any
  // Content-Length must match. A 200 holds the object from byte 0, and its length may not exceed
  // the asked length, 100 for 0-99.
  const std::vector<Case> cases = {
      {206, ranged("bytes 0-99/1000", "100"), {0, 99}, 100},
      {206, range("bytes 10-19/1000"), {10, 19}, 10},
      {206, ranged("bytes 990-999/1000", "10"), {990, 5000}, 10},  // the object ends first
      {206, range("bytes 5-9/*"), {5, 9}, 5},
      {206, range("bytes 5-7/*"), {5, 9}, 3},  // an unknown total may end anywhere
      {206, range("bytes 0-0/1"), {0, 0}, 1},
      {206, range("bytes 0-99/1000"), {1, 99}, std::nullopt},   // another start
      {206, range("bytes 0-199/1000"), {0, 99}, std::nullopt},  // more than asked
      {206, range("bytes 0-49/1000"), {0, 99}, std::nullopt},   // less, though the object goes on
      {206, range("bytes 0-99/50"), {0, 99}, std::nullopt},     // past its own end
      {206, range("bytes 9-0/10"), {9, 9}, std::nullopt},
      {206, ranged("bytes 0-99/1000", "5000"), {0, 99}, std::nullopt},
      {206, {}, {0, 99}, std::nullopt},
      {206, range("items 0-99/1000"), {0, 99}, std::nullopt},
      {206, range("bytes 0-99"), {0, 99}, std::nullopt},
      {206, range("bytes -1-99/1000"), {0, 99}, std::nullopt},
      {206, range("bytes 0-9223372036854775808/*"), {0, max}, std::nullopt},
      // a server that ignored the Range: the whole object, from byte 0
      {200, {{"content-length", "100"}}, {0, 99}, 100},
      {200, {{"content-length", "60"}}, {0, 99}, 60},
      {200, {{"content-length", "0"}}, {0, 99}, 0},
      {200, {}, {0, 99}, 100},  // no length: cut at the range's as it is read
      {200, {}, {0, max}, std::uint64_t{1} << 63},
      {200, {{"content-length", "101"}}, {0, 99}, std::nullopt},
      {200, {{"content-length", "9223372036854775807"}}, {0, 102399}, std::nullopt},
      {200, {{"content-length", "100"}}, {10, 109}, std::nullopt},  // bytes in the wrong place
      {200, {{"content-length", "-1"}}, {0, 99}, std::nullopt},
      {204, {}, {0, 99}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the status, the asked range and the first header value, so a failing case
    // can be found.
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.asked.first) + "-" +
                 std::to_string(c.asked.last) + " " +
                 (c.headers.empty() ? std::string() : c.headers[0].value));
    Result<std::uint64_t> got = s3::ranged_answer_length(c.status, c.headers, c.asked);
    if (c.length) {
      ASSERT_TRUE(got.has_value()) << got.error().report();
      EXPECT_EQ(*got, *c.length);
    } else {
      // If a length was wrongly accepted, the message prints it.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), "response error");
    }
  }
}

TEST(S3Wire, ObjectHeadAndAttributeHeadersRoundTrip) {
  s3::ObjectAttributes a;
  a.content_type = "text/plain";
  a.cache_control = "no-cache";
  a.content_disposition = "attachment";
  a.content_encoding = "gzip";
  a.content_language = "de";
  a.expires = sys_days{2030y / March / 4} + 5h;
  a.website_redirect_location = "/other";
  a.storage_class = "STANDARD_IA";
  a.server_side_encryption = "aws:kms";
  a.sse_kms_key_id = "key-1";
  a.metadata = s3::Metadata{{"owner", "ada"}, {"empty", ""}};
  http::Headers headers;
  // add_attribute_headers appends a header for each attribute set in a, the metadata included.
  s3::add_attribute_headers(a, headers);
  // What a server sends back: lower-case names, plus length, date and tag.
  for (http::Header& h : headers) {
    // std::tolower needs an unsigned char value, since a negative char other than EOF is undefined
    // behaviour.
    for (char& c : h.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  headers.push_back({"content-length", "42"});
  headers.push_back({"last-modified", "Tue, 02 Jan 2024 12:30:45 GMT"});
  headers.push_back({"etag", "\"9-2\""});
  s3::ObjectHead h = s3::parse_object_head(headers);
  EXPECT_EQ(h.content_length, 42);
  EXPECT_EQ(h.etag, "\"9-2\"");
  EXPECT_EQ(h.last_modified, sys_days{2024y / January / 2} + 12h + 30min + 45s);
  EXPECT_EQ(h.content_type, a.content_type);
  EXPECT_EQ(h.cache_control, a.cache_control);
  EXPECT_EQ(h.content_disposition, a.content_disposition);
  EXPECT_EQ(h.content_encoding, a.content_encoding);
  EXPECT_EQ(h.content_language, a.content_language);
  // Expires comes back as text in the HTTP date form, not as a time point.
  EXPECT_EQ(h.expires, "Mon, 04 Mar 2030 05:00:00 GMT");
  EXPECT_EQ(h.website_redirect_location, a.website_redirect_location);
  EXPECT_EQ(h.storage_class, a.storage_class);
  EXPECT_EQ(h.server_side_encryption, a.server_side_encryption);
  EXPECT_EQ(h.sse_kms_key_id, a.sse_kms_key_id);
  // Metadata must round-trip, the empty value included.
  EXPECT_EQ(h.metadata, *a.metadata);
  // No version header was sent, so version_id stays absent.
  EXPECT_FALSE(h.version_id.has_value());
}

TEST(S3Wire, NegativeSizesFromAServerAreNoSizes) {
  // A negative Content-Length would turn into a range "bytes=0--6" or a progress of 2^64 - 5.
  for (const char* length : {"-5", "-0x1", "12a", ""}) {
    // Only plain decimal digits count. A sign, a hex form, trailing letters or an empty value all
    // leave the length absent.
    s3::ObjectHead h = s3::parse_object_head({{"content-length", length}});
    EXPECT_FALSE(h.content_length.has_value()) << length;
  }
  // Zero is still a valid length.
  EXPECT_EQ(s3::parse_object_head({{"content-length", "0"}}).content_length, 0);
  auto page = s3::parse_list_objects_v2(
      "<ListBucketResult><Contents><Key>a</Key><Size>-1</Size></Contents>"
      "<Contents><Key>b</Key><Size>7</Size></Contents></ListBucketResult>");
  ASSERT_TRUE(page.has_value()) << page.error().report();
  ASSERT_EQ(page->contents.size(), 2u);
  // A negative Size in a listing drops only the size. The entry itself is kept.
  EXPECT_FALSE(page->contents[0].size.has_value());
  EXPECT_EQ(page->contents[1].size, 7);
}

TEST(ServiceAnswers, ErrorBodiesInAnyStatus) {
  // answer_error inspects status and body and returns an error only when the answer is one.
  auto error_of = [](int status, std::string body) {
    return answer_error(http::Response{status, {}, std::move(body)});
  };
  std::optional<Error> e = error_of(
      200, "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message></Message></Error>");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message(), "service error");
  EXPECT_EQ(http_status(*e), 200);
  EXPECT_EQ(service_error_code(*e), "InternalError");
  EXPECT_EQ(error_details(*e)->message, "");

  // These are not errors: a result document, an empty 200 body, and a 206 whose object bytes
  // happen to start with "<Error>".
  EXPECT_FALSE(error_of(200, "<CopyObjectResult><ETag>x</ETag></CopyObjectResult>"));
  EXPECT_FALSE(error_of(200, ""));
  EXPECT_FALSE(error_of(206, "<Error> is how this object's own bytes begin"));

  // STS nests Error inside ErrorResponse, with a Type beside the Code.
  e = error_of(403,
               "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error>"
               "<Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed</Message>"
               "</Error><RequestId>r</RequestId></ErrorResponse>");
  EXPECT_EQ(service_error_code(*e), "AccessDenied");
  EXPECT_EQ(error_details(*e)->message, "not allowed");

  // The code is the service's own text, even with a colon in it.
  e = error_of(404, "<Error><Code>NoSuchKey:x</Code><Message>m</Message></Error>");
  EXPECT_EQ(service_error_code(*e), "NoSuchKey:x");
  EXPECT_EQ(error_details(*e)->message, "m");
  // describe_error joins the kind, status, code and message in that order.
  EXPECT_EQ(describe_error(*e), "service error: HTTP 404 NoSuchKey:x: m");

  e = error_of(404, "");  // HEAD answers carry no body
  // A bodiless 404 still gets the code NotFound, from the status alone.
  EXPECT_EQ(service_error_code(*e), "NotFound");
  e = error_of(500, "<html>proxy error</html>");
  EXPECT_EQ(http_status(*e), 500);
  // A non-XML 500 keeps its status but has an empty code.
  EXPECT_EQ(service_error_code(*e), "");
}

TEST(StsAnswers, CredentialsWithOrWithoutNamespace) {
  const std::string inner =
      "<AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId>"
      "<SecretAccessKey>SK</SecretAccessKey><SessionToken>TOK</SessionToken>"
      "<Expiration>2024-01-02T03:04:05Z</Expiration></Credentials>"
      "<AssumedRoleUser><Arn>a</Arn></AssumedRoleUser></AssumeRoleResult>";
  // The same result under a namespaced root and under a plain root must read alike.
  for (const std::string& body :
       {"<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">" + inner +
            "</AssumeRoleResponse>",
        "<AssumeRoleResponse>" + inner + "</AssumeRoleResponse>"}) {
    // The third argument is the text that provider_name is set to.
    Result<Credentials> c = sts::parse_credentials_answer(body, "AssumeRole", "AssumedRole");
    ASSERT_TRUE(c.has_value()) << c.error().report();
    EXPECT_EQ(c->access_key_id, "AK");
    EXPECT_EQ(c->secret_access_key, "SK");
    EXPECT_EQ(c->session_token, "TOK");
    EXPECT_EQ(c->expiration, sys_days{2024y / January / 2} + 3h + 4min + 5s);
    EXPECT_EQ(c->provider_name, "AssumedRole");
  }
  // Expiry dates far from today keep their year: credentials that expired in 1500 are expired.
  auto expiring = [&](const std::string& when) {
    std::string body = inner;
    // Replaces the 20-character expiration in inner with the given text.
    body.replace(body.find("2024-01-02T03:04:05Z"), 20, when);
    return sts::parse_credentials_answer("<AssumeRoleResponse>" + body + "</AssumeRoleResponse>",
                                         "AssumeRole", "AssumedRole");
  };
  const auto now = system_clock::now();
  Result<Credentials> old = expiring("1500-01-01T00:00:00Z");
  ASSERT_TRUE(old.has_value()) << old.error().report();
  EXPECT_EQ(old->expiration, sys_days{1500y / January / 1});
  // Even a zero margin counts credentials that expired in 1500 as expired.
  EXPECT_TRUE(old->expires_within(now, 0s));
  Result<Credentials> late = expiring("4048-01-02T12:30:45Z");
  ASSERT_TRUE(late.has_value()) << late.error().report();
  EXPECT_EQ(late->expiration, sys_days{4048y / January / 2} + 12h + 30min + 45s);
  // A date in 4048 lies far beyond a 300-second margin, so these do not count as expiring.
  EXPECT_FALSE(late->expires_within(now, 300s));
  // Without a readable date the credentials would pass for ones that never expire.
  for (const char* bad : {"0000-01-01T00:00:00Z", "soon"}) {
    Result<Credentials> unreadable = expiring(bad);
    ASSERT_FALSE(unreadable.has_value()) << bad;
    // The error names the Expiration field instead of failing silently.
    EXPECT_EQ(describe_error(unreadable.error()),
              "response error: STS answer carries an invalid Expiration");
  }

  // A missing Credentials element, credentials without secret or token, another document and
  // non-XML are all response errors.
  for (const std::string& body :
       {std::string("<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>"),
        std::string("<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AK"
                    "</AccessKeyId></Credentials></AssumeRoleResult></AssumeRoleResponse>"),
        std::string("<Other/>"), std::string("not xml SECRETSECRET")}) {
    Result<Credentials> c = sts::parse_credentials_answer(body, "AssumeRole", "AssumedRole");
    ASSERT_FALSE(c.has_value()) << body;
    EXPECT_EQ(c.error().message(), "response error");
    // The description must not echo the body, so "SECRET" from the last input never appears in it.
    EXPECT_EQ(describe_error(c.error()).find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace kel::aws
