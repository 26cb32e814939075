// The SigV4 signer against botocore's signatures of the same requests (sigv4_cases.json,
// written by gen_sigv4_cases.py): paths as S3 wants them, queries, session tokens, both
// payload modes; and the signing-key cache.
#include "aws/sigv4.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "aws/endpoint.hpp"

namespace kel::aws {
namespace {

using nlohmann::json;

// Reads the case table from the source tree, found through the KEL_SOURCE_DIR build definition.
// json::parse throws if the file is missing or malformed, and that fails the calling test.
json load_cases() {
  std::ifstream in(std::string(KEL_SOURCE_DIR) + "/tests/aws/sigv4_cases.json");
  return json::parse(in);
}

// Turns hex text into raw bytes two digits at a time, so "4142" gives "AB". The i + 1 < size bound
// drops an odd trailing digit, and std::stoi throws on a pair that is not hex.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The request as the S3 client addresses it: path-style when the case names a bucket, else
// virtual-hosted with the bucket as the host's first label.
http::Request build_request(const json& c) {
  http::Request r;
  r.method = c["method"];
  if (c["service"] == "s3") {
    std::string host = c["host"];
    std::string bucket;
    // A null "bucket" means the case's host already carries the bucket as its first label.
    bool path_style = !c["bucket"].is_null();
    if (path_style) {
      bucket = c["bucket"];
    } else {
      // Splits the host at its first dot: "b.host.test" gives bucket "b" and endpoint host
      // "host.test". s3_target can then build the virtual-hosted host again from these parts.
      bucket = host.substr(0, host.find('.'));
      host = host.substr(host.find('.') + 1);
    }
    // Rebuilding the endpoint from scheme and bare host sends the case through the same addressing
    // code the client uses.
    Result<Endpoint> ep = parse_endpoint(c["scheme"].get<std::string>() + "://" + host);
    EXPECT_TRUE(ep.has_value());
    S3Target t = s3_target(*ep, bucket, c["key"].get<std::string>(), path_style);
    r.scheme = t.scheme;
    r.host = t.host;
    r.path = t.path;
  } else {
    r.scheme = c["scheme"];
    r.host = c["host"];
    r.path = "/";
  }
  for (const auto& q : c["query"]) r.query.emplace_back(q[0], q[1]);
  for (const auto& h : c["headers"]) r.headers.push_back({h[0], h[1]});
  return r;
}

TEST(SigV4, MatchesBotocoreOnEveryCase) {
  json table = load_cases();
  ASSERT_GE(table["cases"].size(), 10u);
  for (const json& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    http::Request request = build_request(c);
    // Addressing is checked before the signature, so a wrong host or path shows up as that and not
    // as a signature mismatch.
    EXPECT_EQ(request.host, c["host"].get<std::string>());
    EXPECT_EQ(request.path, c["path"].get<std::string>());

    bool s3 = c["service"] == "s3";
    std::string body = unhex(c["body_hex"]);
    // An S3 case that does not sign its payload uses the UNSIGNED-PAYLOAD marker. Every other
    // case, including every non-S3 case, uses the SHA-256 hex of the decoded body.
    std::string hash = s3 && !c["signed_payload"].get<bool>() ? std::string(sigv4::kUnsignedPayload)
                                                              : to_hex(sha256(body));
    Credentials creds{table["access_key_id"], table["secret_access_key"], std::nullopt,
                      std::nullopt, "test"};
    // A case's session token must be in creds so that signing_headers can add it among the signed
    // headers.
    if (!c["session_token"].is_null()) creds.session_token = c["session_token"];
    TimePoint now = *parse_iso8601(c["time"].get<std::string>());
    sigv4::Scope scope{table["region"], c["service"]};
    Digest key = sigv4::derive_signing_key(creds.secret_access_key, sigv4::date_stamp(now), scope);

    http::Headers added = sigv4::signing_headers(request, hash, s3, creds, key, scope, now);
    ASSERT_FALSE(added.empty());
    // Authorization is expected to be the last added header. The count check and the canonical
    // check below both rely on that order.
    EXPECT_EQ(added.back().name, "Authorization");
    EXPECT_EQ(added.back().value, c["authorization"].get<std::string>());

    const json& expected = c["expected_headers"];
    std::size_t expected_extra = expected.size();
    // The added headers must be exactly the expected ones plus Authorization, so no extra header
    // goes unchecked.
    EXPECT_EQ(added.size(), expected_extra + 1);
    for (const auto& [name, value] : expected.items()) {
      const std::string* ours = http::find_header(added, name);
      ASSERT_NE(ours, nullptr) << name;
      EXPECT_EQ(*ours, value.get<std::string>()) << name;
    }

    // The canonical request too, so a mismatch shows where it starts.
    http::Request with_dates = request;
    // Copies every added header except the last one, Authorization, because the canonical request
    // that was signed did not contain it.
    with_dates.headers.insert(with_dates.headers.end(), added.begin(), added.end() - 1);
    EXPECT_EQ(sigv4::canonical_request(with_dates, hash).text,
              c["canonical_request"].get<std::string>());
  }
}

// Derives a key from a fixed secret, day and scope and compares its hex form with a known value.
TEST(SigV4, SigningKeyOfThePublishedExample) {
  Digest key = sigv4::derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215",
                                         {"us-east-1", "iam"});
  EXPECT_EQ(to_hex(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// Each later case differs from the first in exactly one input: day, secret, service or region. A
// cache keyed on fewer inputs would return a key derived for another case.
TEST(SigV4, KeyCacheFollowsDaySecretRegionAndService) {
  sigv4::SigningKeyCache cache;
  Credentials a{"AK", "secret-a", std::nullopt, std::nullopt, "t"};
  Credentials b{"AK", "secret-b", std::nullopt, std::nullopt, "t"};
  sigv4::Scope s3{"us-east-1", "s3"};
  sigv4::Scope sts{"us-east-1", "sts"};
  sigv4::Scope eu{"eu-west-1", "s3"};
  struct Case {
    const Credentials& creds;
    const char* date;
    const sigv4::Scope& scope;
  };
  for (const Case& c : {Case{a, "20240101", s3}, Case{a, "20240102", s3}, Case{b, "20240101", s3},
                        Case{a, "20240101", sts}, Case{a, "20240101", eu}}) {
    Digest expected = sigv4::derive_signing_key(c.creds.secret_access_key, c.date, c.scope);
    EXPECT_EQ(cache.get(c.creds, c.date, c.scope), expected);
    // The second get with the same inputs must equal the freshly derived key as well.
    EXPECT_EQ(cache.get(c.creds, c.date, c.scope), expected);  // from the cache
  }
}

TEST(SigV4, RepeatedHeadersAndBlanksFoldAsSigV4Says) {
  http::Request r;
  r.method = "GET";
  r.host = "example.com";
  // The two spellings of one name fold into a single lower-case entry. Values are joined with a
  // comma in order of appearance, inner blank runs shrink to one space, and ends are trimmed.
  // User-Agent and Expect stay out of the signed headers.
  r.headers = {{"X-Amz-Meta-A", "  one   two  "},
               {"x-amz-meta-a", "three"},
               {"User-Agent", "never signed"},
               {"Expect", "100-continue"}};
  sigv4::CanonicalRequest c = sigv4::canonical_request(r, "UNSIGNED-PAYLOAD");
  // host is signed even though r.headers has no Host entry, so canonical_request takes it from
  // r.host.
  EXPECT_EQ(c.signed_headers, "host;x-amz-meta-a");
  EXPECT_NE(c.text.find("\nx-amz-meta-a:one two,three\n"), std::string::npos) << c.text;
}

}  // namespace
}  // namespace kel::aws
