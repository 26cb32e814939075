// S3 XML answers and headers.
#include "aws/s3_wire.hpp"

#include <charconv>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/xml.hpp"

namespace kel::aws::s3 {

namespace {

// The whole text must be a decimal integer: "12x", "", "+5" and values outside int64 all give
// nullopt, since from_chars must both succeed and consume every character.
std::optional<std::int64_t> to_int64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A size from a server that is negative is no size at all: callers range, allocate and count
// progress by it.
std::optional<std::int64_t> to_size(std::string_view text) {
  std::optional<std::int64_t> value = to_int64(text);
  if (value && *value < 0) return std::nullopt;
  return value;
}

// Applies uri_decode to the child's text when the child is present; an absent child stays nullopt.
std::optional<std::string> decoded(const pugi::xml_node& node, std::string_view name) {
  std::optional<std::string> text = xml::child_text(node, name);
  if (text) *text = uri_decode(*text, true);
  return text;
}

// Copies the value so the result does not point into the headers.
std::optional<std::string> header(const http::Headers& headers, std::string_view name) {
  const std::string* value = http::find_header(headers, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Every malformed-answer failure in this file is a Response error carrying the given text.
std::unexpected<Error> wrong_shape(std::string what) {
  return fail(client_error(ErrorKind::Response, std::move(what)));
}

// Any one of these seven children marks the answer as a listing, so an empty listing with just a
// Name still passes.
bool has_listing_member(const pugi::xml_node& root) {
  for (std::string_view name :
       {"Name", "Prefix", "KeyCount", "MaxKeys", "IsTruncated", "Contents", "CommonPrefixes"}) {
    if (xml::child(root, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  std::optional<std::int64_t> first = to_size(text.substr(0, dash));
  std::optional<std::int64_t> last = to_size(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last) return std::nullopt;
  ContentRange out{*first, *last, std::nullopt};
  std::string_view total = text.substr(slash + 1);
  if (total != "*") {
    out.total = to_size(total);
    if (!out.total) return std::nullopt;
  }
  return out;
}

Result<ListObjectsV2Result> parse_list_objects_v2(std::string_view body) {
  pugi::xml_document doc;
  if (Result<void> r = xml::parse(doc, body); !r) return fail(r.error());
  Result<pugi::xml_node> root = xml::answer_root(doc);
  if (!root) return fail(root.error());
  // Only keys the server says it encoded are decoded.
  bool url_encoded = xml::child_text(*root, "EncodingType").value_or("") == "url";
  auto text = [&](const pugi::xml_node& node, std::string_view name) {
    return url_encoded ? decoded(node, name) : xml::child_text(node, name);
  };

  if (!has_listing_member(*root)) return wrong_shape("the answer is not a listing");

  ListObjectsV2Result out;
  // Only the root's direct children are walked, in document order, so contents keep the server's
  // order.
  for (pugi::xml_node n = root->first_child(); n; n = n.next_sibling()) {
    std::string_view name = xml::local_name(n);
    if (name == "Contents") {
      std::optional<std::string> key = text(n, "Key");
      // A Contents entry without a Key is dropped rather than listed with an empty key.
      if (!key) continue;
      ListedObject object;
      object.key = std::move(*key);
      // A negative or unreadable Size leaves size unset.
      if (auto size = xml::child_text(n, "Size")) object.size = to_size(*size);
      if (auto lm = xml::child_text(n, "LastModified")) object.last_modified = parse_iso8601(*lm);
      object.etag = xml::child_text(n, "ETag");
      object.storage_class = xml::child_text(n, "StorageClass");
      out.contents.push_back(std::move(object));
    } else if (name == "CommonPrefixes") {
      if (std::optional<std::string> prefix = text(n, "Prefix")) {
        out.common_prefixes.push_back(std::move(*prefix));
      }
    }
  }
  if (auto truncated = xml::child_text(*root, "IsTruncated")) {
    // Only the exact text "true" counts; any other value is read as false.
    out.is_truncated = *truncated == "true";
  }
  // The token is opaque: it goes back exactly as received.
  out.next_continuation_token = xml::child_text(*root, "NextContinuationToken");
  if (auto count = xml::child_text(*root, "KeyCount")) {
    if (auto v = to_int64(*count)) out.key_count = static_cast<int>(*v);
  }
  return out;
}

Result<CopyResult> parse_copy_result(std::string_view body) {
  pugi::xml_document doc;
  if (Result<void> r = xml::parse(doc, body); !r) return fail(r.error());
  Result<pugi::xml_node> root = xml::answer_root(doc);
  if (!root) return fail(root.error());
  CopyResult out;
  out.etag = xml::child_text(*root, "ETag");
  // An answer without an ETag is refused, so no copy is reported without one.
  if (!out.etag) return wrong_shape("the copy answer holds no ETag");
  if (auto lm = xml::child_text(*root, "LastModified")) out.last_modified = parse_iso8601(*lm);
  return out;
}

Result<CreateMultipartUploadResult> parse_create_multipart_upload(std::string_view body) {
  pugi::xml_document doc;
  if (Result<void> r = xml::parse(doc, body); !r) return fail(r.error());
  Result<pugi::xml_node> root = xml::answer_root(doc);
  if (!root) return fail(root.error());
  std::string id = xml::child_text(*root, "UploadId").value_or("");
  // A missing and an empty UploadId are both reported as unset.
  if (id.empty()) return CreateMultipartUploadResult{std::nullopt};
  return CreateMultipartUploadResult{std::move(id)};
}

Result<CompleteMultipartUploadResult> parse_complete_multipart_upload(std::string_view body) {
  pugi::xml_document doc;
  if (Result<void> r = xml::parse(doc, body); !r) return fail(r.error());
  Result<pugi::xml_node> root = xml::answer_root(doc);
  if (!root) return fail(root.error());
  CompleteMultipartUploadResult out;
  out.etag = xml::child_text(*root, "ETag");
  // A missing ETag fails. version_id is left for the caller to fill from the headers.
  if (!out.etag) return wrong_shape("the completion answer holds no ETag");
  out.location = xml::child_text(*root, "Location");
  return out;
}

Result<std::uint64_t> ranged_answer_length(int status, const http::Headers& headers,
                                           ByteRange asked) {
  // The size of the asked range; an inverted or negative range gives 0. For example, 100-199 gives
  // 100.
  const std::uint64_t wanted =
      asked.first >= 0 && asked.last >= asked.first
          ? static_cast<std::uint64_t>(asked.last) - static_cast<std::uint64_t>(asked.first) + 1
          : 0;
  std::optional<std::int64_t> length;
  if (auto v = header(headers, "content-length")) {
    // A Content-Length that is present but negative or unreadable fails outright rather than being
    // ignored.
    length = to_size(*v);
    if (!length) return wrong_shape("the answer's Content-Length is no size");
  }
  if (status == 206) {
    std::optional<std::string> text = header(headers, "content-range");
    std::optional<ContentRange> got = text ? parse_content_range(*text) : std::nullopt;
    if (!got) return wrong_shape("a partial answer without a readable Content-Range");
    // The answer may stop before asked.last only by ending at the object's last byte. For example,
    // asking 900-1999 of a 1000-byte object is satisfied by "bytes 900-999/1000", giving 100. When
    // the total is "*", the last disjunct below cannot fire, so a shorter answer is accepted as
    // long as it starts at asked.first.
    const bool ends_early = got->total && got->last == *got->total - 1;
    if (got->first != asked.first || got->last < got->first || got->last > asked.last ||
        (got->total && got->last >= *got->total) ||
        (got->last != asked.last && got->total && !ends_early)) {
      return wrong_shape("the answer's Content-Range is not the asked range");
    }
    // The byte count the Content-Range covers, which any Content-Length must equal.
    const auto n = static_cast<std::uint64_t>(got->last - got->first) + 1;
    if (length && static_cast<std::uint64_t>(*length) != n) {
      return wrong_shape("the answer's Content-Length does not match its Content-Range");
    }
    return n;
  }
  if (status == 200) {
    // The whole object: its bytes stand where the range wants them only from byte 0.
    if (asked.first != 0) return wrong_shape("the whole object for a range that starts later");
    // A whole object may be smaller than the range but not larger. For example, asking 0-99 of a
    // 40-byte object that answers 200 with Content-Length 40 gives 40.
    if (length && static_cast<std::uint64_t>(*length) > wanted) {
      return wrong_shape("the whole object, larger than the asked range");
    }
    // Without a Content-Length, the body may bring up to the range's size.
    return length ? static_cast<std::uint64_t>(*length) : wanted;
  }
  // Any status other than 200 or 206 fails here.
  return wrong_shape("a ranged read answered with status " + std::to_string(status));
}

// Parts are written in the order given, with their ETags escaped; nothing here sorts them or
// removes duplicates.
std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const CompletedPart& part : parts) {
    out += "<Part><ETag>";
    out += xml_escape(part.etag);
    out += "</ETag><PartNumber>";
    out += std::to_string(part.part_number);
    out += "</PartNumber></Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

// The constraint is escaped before it goes into the XML.
std::string create_bucket_body(std::string_view location_constraint) {
  return "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<LocationConstraint>" +
         xml_escape(location_constraint) + "</LocationConstraint></CreateBucketConfiguration>";
}

// Reads the answer's headers into an ObjectHead and leaves status at 0 for the caller to set. A
// negative or unreadable Content-Length leaves content_length unset, and Expires is kept as raw
// text.
ObjectHead parse_object_head(const http::Headers& headers) {
  ObjectHead out;
  if (auto v = header(headers, "content-length")) out.content_length = to_size(*v);
  out.content_range = header(headers, "content-range");
  if (auto v = header(headers, "last-modified")) out.last_modified = parse_http_date(*v);
  out.etag = header(headers, "etag");
  out.content_type = header(headers, "content-type");
  out.cache_control = header(headers, "cache-control");
  out.content_disposition = header(headers, "content-disposition");
  out.content_encoding = header(headers, "content-encoding");
  out.content_language = header(headers, "content-language");
  out.expires = header(headers, "expires");
  out.website_redirect_location = header(headers, "x-amz-website-redirect-location");
  out.storage_class = header(headers, "x-amz-storage-class");
  out.server_side_encryption = header(headers, "x-amz-server-side-encryption");
  out.sse_kms_key_id = header(headers, "x-amz-server-side-encryption-aws-kms-key-id");
  out.version_id = header(headers, "x-amz-version-id");
  constexpr std::string_view kMeta = "x-amz-meta-";
  for (const http::Header& h : headers) {
    // The prefix match is case-sensitive, and a header that is just the prefix is skipped. If a
    // name repeats, the last value wins.
    if (h.name.size() > kMeta.size() && h.name.starts_with(kMeta)) {
      out.metadata[h.name.substr(kMeta.size())] = h.value;
    }
  }
  return out;
}

// Unset attributes send no header. Metadata names get the "x-amz-meta-" prefix and are emitted in
// the map's sorted order.
void add_attribute_headers(const ObjectAttributes& a, http::Headers& headers) {
  auto put = [&](const char* name, const std::optional<std::string>& value) {
    if (value) headers.push_back({name, *value});
  };
  put("Content-Type", a.content_type);
  put("Cache-Control", a.cache_control);
  put("Content-Disposition", a.content_disposition);
  put("Content-Encoding", a.content_encoding);
  put("Content-Language", a.content_language);
  // Expires is the one attribute held as a time; it is formatted as an HTTP date.
  if (a.expires) headers.push_back({"Expires", http_date(*a.expires)});
  put("x-amz-website-redirect-location", a.website_redirect_location);
  put("x-amz-storage-class", a.storage_class);
  put("x-amz-server-side-encryption", a.server_side_encryption);
  put("x-amz-server-side-encryption-aws-kms-key-id", a.sse_kms_key_id);
  if (a.metadata) {
    for (const auto& [name, value] : *a.metadata) headers.push_back({"x-amz-meta-" + name, value});
  }
}

}  // namespace kel::aws::s3
