// Object keys and query parameters of any bytes through S3 addressing and SigV4: each key is
// encoded exactly once (it decodes back to itself, "." and ".." and "//" kept), the canonical
// request signs the path and query that go on the wire, and the query decodes back to the
// parameters asked for.
#include <algorithm>
#include <string>
#include <utility>

#include "aws/encoding.hpp"
#include "aws/endpoint.hpp"
#include "aws/sigv4.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace kel::aws;

namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Encoded once: nothing but unreserved bytes, "/" where allowed, and "%XX" escapes.
bool encoded_once(std::string_view s, bool slash) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_unreserved(s[i]) || (slash && s[i] == '/')) continue;
    if (s[i] != '%' || i + 2 >= s.size() || !is_upper_hex(s[i + 1]) || !is_upper_hex(s[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::fuzz::Choices choose(kel::fuzz::as_text(data, size));
  std::string bucket = choose.flag() ? "kel-bucket" : "kel.bucket";
  bool force_path_style = choose.flag();
  http::QueryParams query;
  for (uint32_t n = choose.below(4); n > 0; --n) {
    std::string name = choose.text(16);
    query.emplace_back(std::move(name), choose.text(16));
  }
  std::string key(choose.rest());

  for (const char* url : {"https://s3.eu-west-1.amazonaws.com", "http://127.0.0.1:9000/base"}) {
    auto endpoint = parse_endpoint(url);
    KEL_FUZZ_CHECK(endpoint.has_value());
    S3Target target = s3_target(*endpoint, bucket, key, force_path_style);

    // The key is the path after the bucket's own part, encoded once and decoding to itself.
    std::string prefix = endpoint->base_path;
    if (target.host.starts_with(bucket + ".")) {
      prefix += "/";
    } else {
      prefix += "/" + bucket + (key.empty() ? "" : "/");
    }
    KEL_FUZZ_CHECK(target.path.starts_with(prefix));
    std::string_view encoded_key = std::string_view(target.path).substr(prefix.size());
    KEL_FUZZ_CHECK(encoded_once(encoded_key, true));
    KEL_FUZZ_CHECK(uri_decode(encoded_key, false) == key);

    http::Request request;
    request.method = "GET";
    request.scheme = target.scheme;
    request.host = target.host;
    request.path = target.path;
    request.query = query;
    request.headers.push_back({"x-amz-date", "20240102T123045Z"});

    // The path and query signed are those sent.
    auto canonical = sigv4::canonical_request(request, sigv4::kUnsignedPayload);
    std::vector<std::string> text = lines(canonical.text);
    KEL_FUZZ_CHECK(text.size() >= 3);
    KEL_FUZZ_CHECK(text[0] == "GET");
    KEL_FUZZ_CHECK(text[1] == request.path);
    std::string sent_query = http::canonical_query(query);
    KEL_FUZZ_CHECK(text[2] == sent_query);
    std::string url_sent = http::request_url(request);
    std::string expected_url = target.scheme + "://" + target.host + target.path;
    if (!sent_query.empty()) expected_url += "?" + sent_query;
    KEL_FUZZ_CHECK(url_sent == expected_url);

    // The query decodes back to the parameters, each once.
    http::QueryParams decoded;
    if (!sent_query.empty()) {
      std::size_t start = 0;
      while (start <= sent_query.size()) {
        std::size_t amp = sent_query.find('&', start);
        if (amp == std::string::npos) amp = sent_query.size();
        std::string_view pair = std::string_view(sent_query).substr(start, amp - start);
        std::size_t eq = pair.find('=');
        KEL_FUZZ_CHECK(eq != std::string_view::npos);
        KEL_FUZZ_CHECK(encoded_once(pair.substr(0, eq), false));
        KEL_FUZZ_CHECK(encoded_once(pair.substr(eq + 1), false));
        decoded.emplace_back(uri_decode(pair.substr(0, eq), false),
                             uri_decode(pair.substr(eq + 1), false));
        start = amp + 1;
      }
    }
    http::QueryParams asked = query;
    std::sort(asked.begin(), asked.end());
    std::sort(decoded.begin(), decoded.end());
    KEL_FUZZ_CHECK(decoded == asked);

    Credentials credentials{"AKIDEXAMPLE", "secret", std::nullopt, std::nullopt, "fuzz"};
    sigv4::Scope scope{"eu-west-1", "s3"};
    TimePoint now = TimePoint{} + std::chrono::seconds(1704198645);
    Digest key_digest = sigv4::derive_signing_key("secret", sigv4::date_stamp(now), scope);
    auto headers = sigv4::signing_headers(request, sigv4::kUnsignedPayload, true, credentials,
                                          key_digest, scope, now);
    KEL_FUZZ_CHECK(!headers.empty() && headers.back().name == "Authorization");
  }
  return 0;
}
