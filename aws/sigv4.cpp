// SigV4: canonical request, string to sign, signing key and Authorization header.
#include "aws/sigv4.hpp"

#include <algorithm>
#include <cctype>

#include "aws/encoding.hpp"

namespace kel::aws::sigv4 {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Trims the value and folds each run of blanks inside it into one.
std::string canonical_value(std::string_view v) {
  // For example, "  a \t b  " gives "a b". A blank is written only before a following character,
  // and only once `out` already holds something, so leading and trailing blanks vanish.
  std::string out;
  out.reserve(v.size());
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

bool unsigned_header(std::string_view name) {
  // The name is compared after lowering. Authorization is left out so that a header already
  // present is not signed into its own value.
  return name == "user-agent" || name == "expect" || name == "authorization";
}

}  // namespace

CanonicalRequest canonical_request(const http::Request& request, std::string_view payload_hash) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(request.headers.size() + 1);
  // Host always comes from request.host, so any Host header in the list is skipped below and never
  // signed twice.
  headers.emplace_back("host", canonical_value(request.host));
  for (const http::Header& h : request.headers) {
    std::string name = lower(h.name);
    if (unsigned_header(name) || name == "host") continue;
    headers.emplace_back(std::move(name), canonical_value(h.value));
  }
  // The stable sort keeps repeated names in their request order, which decides the order of their
  // joined values.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  CanonicalRequest out;
  std::string header_block;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      // Repeated names are signed as one line with the values joined by commas.
      header_block.back() = ',';
      header_block += headers[i].second;
      header_block += '\n';
      continue;
    }
    header_block += headers[i].first;
    header_block += ':';
    header_block += headers[i].second;
    header_block += '\n';
    if (!out.signed_headers.empty()) out.signed_headers += ';';
    out.signed_headers += headers[i].first;
  }

  out.text.reserve(256 + request.path.size() + header_block.size());
  out.text += request.method;
  out.text += '\n';
  // The lines go in this order: method, path ("/" for an empty one), canonical query, the header
  // lines, a blank line, the signed header list and the payload hash.
  out.text += request.path.empty() ? "/" : request.path;
  out.text += '\n';
  out.text += http::canonical_query(request.query);
  out.text += '\n';
  out.text += header_block;
  out.text += '\n';
  out.text += out.signed_headers;
  out.text += '\n';
  out.text += payload_hash;
  return out;
}

std::string date_stamp(TimePoint now) {
  // Takes the day part: the first eight characters of amz_date.
  return amz_date(now).substr(0, 8);
}

std::string credential_scope(std::string_view date, const Scope& scope) {
  std::string out(date);
  out += '/';
  out += scope.region;
  out += '/';
  out += scope.service;
  out += "/aws4_request";
  return out;
}

std::string string_to_sign(TimePoint now, const Scope& scope, std::string_view canonical_text) {
  std::string out = "AWS4-HMAC-SHA256\n";
  out += amz_date(now);
  out += '\n';
  out += credential_scope(date_stamp(now), scope);
  out += '\n';
  out += to_hex(sha256(canonical_text));
  return out;
}

Digest derive_signing_key(std::string_view secret_access_key, std::string_view date,
                          const Scope& scope) {
  // Each HMAC is keyed by the previous step's digest taken as raw bytes, starting from "AWS4" plus
  // the secret.
  std::string k_secret = "AWS4";
  k_secret += secret_access_key;
  Digest k_date = hmac_sha256(k_secret, date);
  Digest k_region = hmac_sha256(as_text(k_date), scope.region);
  Digest k_service = hmac_sha256(as_text(k_region), scope.service);
  return hmac_sha256(as_text(k_service), "aws4_request");
}

std::string authorization(const http::Request& request, std::string_view payload_hash,
                          std::string_view access_key_id, const Digest& signing_key,
                          const Scope& scope, TimePoint now) {
  CanonicalRequest canonical = canonical_request(request, payload_hash);
  std::string to_sign = string_to_sign(now, scope, canonical.text);
  std::string out = "AWS4-HMAC-SHA256 Credential=";
  out += access_key_id;
  out += '/';
  out += credential_scope(date_stamp(now), scope);
  out += ", SignedHeaders=";
  out += canonical.signed_headers;
  out += ", Signature=";
  // The signature is the hex HMAC of the string to sign under the day's key. SignedHeaders repeats
  // the exact list the canonical request used, since the two must agree.
  out += to_hex(hmac_sha256(as_text(signing_key), to_sign));
  return out;
}

http::Headers signing_headers(const http::Request& request, std::string_view payload_hash,
                              bool content_sha256_header, const Credentials& credentials,
                              const Digest& signing_key, const Scope& scope, TimePoint now) {
  http::Headers added;
  added.push_back({"x-amz-date", amz_date(now)});
  if (content_sha256_header) added.push_back({"x-amz-content-sha256", std::string(payload_hash)});
  if (credentials.session_token) {
    added.push_back({"x-amz-security-token", *credentials.session_token});
  }
  // The added headers go onto a copy first, so that x-amz-date, the content hash and the token are
  // part of what is signed. Only the new headers are returned, for the caller to append.
  http::Request signed_request = request;
  signed_request.headers.insert(signed_request.headers.end(), added.begin(), added.end());
  added.push_back(
      {"Authorization", authorization(signed_request, payload_hash, credentials.access_key_id,
                                      signing_key, scope, now)});
  return added;
}

Digest SigningKeyCache::get(const Credentials& credentials, std::string_view date,
                            const Scope& scope) {
  // The secret itself is not kept here, only a digest that tells whether it changed.
  Digest fingerprint = sha256(credentials.secret_access_key);
  // The fingerprint is worked out before the lock is taken, so hashing never holds it.
  std::lock_guard guard(mutex_);
  for (const Entry& e : entries_) {
    if (e.secret_fingerprint == fingerprint && e.date == date && e.region == scope.region &&
        e.service == scope.service) {
      return e.key;
    }
  }
  Digest key = derive_signing_key(credentials.secret_access_key, date, scope);
  // The cache keeps at most eight entries. The oldest inserted entry goes first, since a hit does
  // not move an entry.
  if (entries_.size() >= 8) entries_.erase(entries_.begin());
  entries_.push_back(Entry{fingerprint, std::string(date), scope.region, scope.service, key});
  return key;
}

}  // namespace kel::aws::sigv4
