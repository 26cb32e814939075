// Text encodings of the AWS wire formats: percent-encoding of paths, queries and copy
// sources, the Range value, hex and base64 digests and XML text escapes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel::aws {

// Every byte but A-Z a-z 0-9 "-" "." "_" "~" (and "/" when `keep_slash`) as "%XX" with
// upper-case hex digits: the one encoding SigV4 and S3 agree on.
std::string uri_encode(std::string_view text, bool keep_slash);

// Decodes "%XX" escapes; with `plus_is_space` also "+" as a blank (listing keys with
// encoding-type=url). Malformed escapes stay as they are.
std::string uri_decode(std::string_view text, bool plus_is_space);

// The copy source of CopyObject and UploadPartCopy: bucket, "/" and the key percent-encoded
// with its "/" separators kept.
std::string copy_source(std::string_view bucket, std::string_view key);

// "bytes=<start>-<end>", the end inclusive; the numbers are written as given, signs and all.
std::string range_value(std::int64_t start, std::int64_t end);

std::string to_hex(std::span<const unsigned char> bytes);

// Standard base64 with "=" padding (RFC 4648), as Content-MD5 carries a digest.
std::string to_base64(std::span<const unsigned char> bytes);

// Escapes & < > " ' for XML text and attribute values.
std::string xml_escape(std::string_view text);

}  // namespace kel::aws
