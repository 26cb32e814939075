// The S3 requests: each one built from its record, sent through the shared service client,
// and its answer read back.
#include "aws/s3_client.hpp"

#include <algorithm>
#include <limits>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/s3_wire.hpp"

namespace kel::aws::s3 {

namespace {

// Builds the shared service client's settings from this configuration: the region paired with the
// service name "s3", the credentials provider, the retry policy and the HTTP options, with the
// last member passed as true.
ServiceConfig service_config(const S3ClientConfig& c) {
  return ServiceConfig{{c.region, "s3"}, c.credentials, c.retry, c.http, true};
}

// An endpoint_url in the configuration takes precedence over the regional default. A URL that
// fails to parse is kept as the error inside the Result rather than thrown, so construction still
// succeeds and build() returns that error on every request.
Result<Endpoint> resolve_endpoint(const S3ClientConfig& c) {
  if (c.endpoint_url) return parse_endpoint(*c.endpoint_url);
  return default_s3_endpoint(c.region);
}

// UploadBody has only two alternatives, so anything that is not a ByteView is taken out as the
// BodyReader.
http::Body to_body(const UploadBody& body) {
  if (const auto* view = std::get_if<http::ByteView>(&body)) return *view;
  return std::get<http::BodyReader>(body);
}

// find_header returns a pointer into r.headers. Copying the value into an optional string keeps
// the result valid after the Response is gone. A missing header gives nullopt.
std::optional<std::string> header(const http::Response& r, std::string_view name) {
  const std::string* v = http::find_header(r.headers, name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// parse_object_head leaves status at 0, so the answer's HTTP status is written in afterwards; a
// 206 for a ranged GetObject thereby reaches the caller.
ObjectHead object_head(int status, const http::Headers& headers) {
  ObjectHead head = parse_object_head(headers);
  head.status = status;
  return head;
}

// The condition of CopyObject and UploadPartCopy on the source's ETag.
void add_copy_source_if_match(const std::optional<std::string>& etag, http::Headers& headers) {
  // Without an ETag neither header is sent. With one, the same value goes out under both names, so
  // either kind of server checks it.
  if (!etag) return;
  headers.push_back({"x-amz-copy-source-if-match", *etag});
  // Ceph's gateway (Pacific) reads the condition only under this older name, and ignores the
  // one above; Amazon S3 reads the one above.
  headers.push_back({"x-amz-copy-if-match", *etag});
}

}  // namespace

// Callers share one client across threads through the returned pointer; the constructor never
// fails.
std::shared_ptr<S3Client> S3Client::create(S3ClientConfig config) {
  return std::make_shared<S3Client>(std::move(config));
}

// The order of initialisation relies on the member order in the class. config_ is built first from
// the moved parameter, and endpoint_ and service_ then read config_, not the moved-from parameter.
// Reordering the members would have them read an empty configuration.
S3Client::S3Client(S3ClientConfig config)
    : config_(std::move(config)),
      endpoint_(resolve_endpoint(config_)),
      service_(service_config(config_)) {}

// Request assembly shared by every operation. A stored endpoint error is returned on each call. An
// empty bucket is refused before anything is sent. An empty key is allowed, and bucket-level calls
// (listing, bucket creation) pass "". s3_target combines endpoint, bucket, key and
// force_path_style into scheme, host and path, which are moved into the request.
Result<http::Request> S3Client::build(const char* method, const std::string& bucket,
                                      const std::string& key) const {
  if (!endpoint_) return fail(endpoint_.error());
  if (bucket.empty()) {
    return fail(client_error(ErrorKind::Construction, "bucket name is empty"));
  }
  S3Target target = s3_target(*endpoint_, bucket, key, config_.force_path_style);
  http::Request request;
  request.method = method;
  request.scheme = std::move(target.scheme);
  request.host = std::move(target.host);
  request.path = std::move(target.path);
  return request;
}

// The single path to the network. Signing, retries and stop handling all happen inside
// service_.send, and each public method calls it once.
Result<http::Response> S3Client::send(ServiceCall call, std::stop_token stop) const {
  return service_.send(call, stop);
}

Result<ListObjectsV2Result> S3Client::list_objects_v2(const ListObjectsV2Request& r,
                                                      std::stop_token stop) const {
  // A listing addresses the bucket itself, so the key is empty.
  Result<http::Request> request = build("GET", r.bucket, "");
  if (!request) return fail(request.error());
  auto& q = request->query;
  // list-type=2 selects the V2 listing that parse_list_objects_v2 reads.
  q.emplace_back("list-type", "2");
  // Keys that XML 1.0 cannot carry (control characters) come back percent-encoded.
  q.emplace_back("encoding-type", "url");
  // Each optional is sent only when set. An empty prefix is still sent, because only an unset
  // optional is skipped.
  if (r.prefix) q.emplace_back("prefix", *r.prefix);
  if (r.delimiter) q.emplace_back("delimiter", *r.delimiter);
  if (r.continuation_token) q.emplace_back("continuation-token", *r.continuation_token);
  if (r.max_keys) q.emplace_back("max-keys", std::to_string(*r.max_keys));
  if (r.start_after) q.emplace_back("start-after", *r.start_after);
  // The call carries no body and no receive hooks, so the whole answer body arrives in
  // response->body for parsing.
  Result<http::Response> response = send({std::move(*request), {}, nullptr, false}, stop);
  if (!response) return fail(response.error());
  return parse_list_objects_v2(response->body);
}

// HEAD brings no body; the result comes entirely from the status and headers.
Result<ObjectHead> S3Client::head_object(const HeadObjectRequest& r, std::stop_token stop) const {
  Result<http::Request> request = build("HEAD", r.bucket, r.key);
  if (!request) return fail(request.error());
  if (r.if_match) request->headers.push_back({"If-Match", *r.if_match});
  Result<http::Response> response = send({std::move(*request), {}, nullptr, false}, stop);
  if (!response) return fail(response.error());
  return object_head(response->status, response->headers);
}

Result<ObjectHead> S3Client::get_object(const GetObjectRequest& r, const ObjectSink& sink,
                                        std::stop_token stop) const {
  Result<http::Request> request = build("GET", r.bucket, r.key);
  if (!request) return fail(request.error());
  // The range is sent with both ends included. It is also checked against the answer in on_head
  // below.
  if (r.range) request->headers.push_back({"Range", range_value(r.range->first, r.range->last)});
  if (r.if_match) request->headers.push_back({"If-Match", *r.if_match});
  // What the body of this answer may still bring; a retry starts over with its own answer.
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  http::ReceiveHooks hooks;
  // Runs once per answer received, before its body. For a range, ranged_answer_length checks the
  // status and headers and yields the byte count the body may hold. For example, asking 0-99 and
  // receiving 206 with "bytes 0-99/1000" sets room to 100. The sink sees the head only after this
  // check passes.
  hooks.on_head = [&](const http::ResponseHead& head) -> Result<void> {
    if (r.range) {
      Result<std::uint64_t> length = ranged_answer_length(head.status, head.headers, *r.range);
      if (!length) return fail(length.error());
      room = *length;
    }
    if (!sink.on_head) return {};
    return sink.on_head(object_head(head.status, head.headers));
  };
  // Counts each chunk against room. With room 100, chunks of 60 then 60 fail on the second, since
  // 60 > 40. Without a range, room starts at the largest uint64, so no realistic body reaches the
  // limit.
  hooks.on_chunk = [&](std::string_view chunk) -> Result<void> {
    if (chunk.size() > room) {
      return fail(client_error(ErrorKind::Response, "the answer runs past the asked range"));
    }
    room -= chunk.size();
    if (!sink.on_chunk) return {};
    return sink.on_chunk(std::span<const char>(chunk.data(), chunk.size()));
  };
  // The hooks and the lambdas' references to r, sink and room stay valid because send does not
  // return until the request is finished.
  Result<http::Response> response = send({std::move(*request), {}, &hooks, false}, stop);
  if (!response) return fail(response.error());
  // The head returned is rebuilt from the final answer, the same one the sink saw in on_head.
  return object_head(response->status, response->headers);
}

Result<GetObjectBytes> S3Client::get_object_bytes(const GetObjectRequest& r,
                                                  std::stop_token stop) const {
  GetObjectBytes out;
  ObjectSink sink;
  sink.on_head = [&](const ObjectHead& head) -> Result<void> {
    // Clearing here means that if a retry's answer reaches on_head again, bytes kept from an
    // earlier attempt are dropped rather than appended to.
    out.body.clear();
    // Only a range, which the answer was checked to hold, says how much is coming.
    if (r.range && head.content_length) {
      // For a range, ranged_answer_length has already bounded Content-Length by the asked range,
      // so this reservation is at most the range's size.
      out.body.reserve(static_cast<std::size_t>(*head.content_length));
    }
    return {};
  };
  sink.on_chunk = [&out](std::span<const char> chunk) -> Result<void> {
    // Appends each chunk as bytes; the chars are converted to uint8_t on insert.
    out.body.insert(out.body.end(), chunk.begin(), chunk.end());
    return {};
  };
  // All range checks and retry handling happen in get_object; this method only collects the bytes.
  Result<ObjectHead> head = get_object(r, sink, stop);
  if (!head) return fail(head.error());
  out.head = std::move(*head);
  return out;
}

Result<PutObjectResult> S3Client::put_object(const PutObjectRequest& r,
                                             std::stop_token stop) const {
  Result<http::Request> request = build("PUT", r.bucket, r.key);
  if (!request) return fail(request.error());
  // Only the attributes that are set become headers.
  add_attribute_headers(r.attributes, request->headers);
  Result<http::Response> response =
      send({std::move(*request), to_body(r.body), nullptr, false}, stop);
  if (!response) return fail(response.error());
  // ETag and version id come from the answer's headers, and either is unset when the server omits
  // it.
  return PutObjectResult{header(*response, "etag"), header(*response, "x-amz-version-id")};
}

Result<void> S3Client::delete_object(const DeleteObjectRequest& r, std::stop_token stop) const {
  Result<http::Request> request = build("DELETE", r.bucket, r.key);
  if (!request) return fail(request.error());
  // With if_match set, the delete is conditional. The answer body is ignored, and success carries
  // no data.
  if (r.if_match) request->headers.push_back({"If-Match", *r.if_match});
  Result<http::Response> response = send({std::move(*request), {}, nullptr, false}, stop);
  if (!response) return fail(response.error());
  return {};
}

Result<CopyResult> S3Client::copy_object(const CopyObjectRequest& r, std::stop_token stop) const {
  Result<http::Request> request = build("PUT", r.bucket, r.key);
  if (!request) return fail(request.error());
  // copy_source is sent exactly as the caller gave it. Nothing here encodes it.
  request->headers.push_back({"x-amz-copy-source", r.copy_source});
  if (r.metadata_directive) {
    request->headers.push_back({"x-amz-metadata-directive", *r.metadata_directive});
  }
  add_copy_source_if_match(r.copy_source_if_match, request->headers);
  add_attribute_headers(r.attributes, request->headers);
  Result<http::Response> response = send({std::move(*request), {}, nullptr, false}, stop);
  if (!response) return fail(response.error());
  // parse_copy_result fails when the answer has no ETag, so a 2xx answer without a copy result is
  // not reported as a copy.
  return parse_copy_result(response->body);
}

Result<CreateMultipartUploadResult> S3Client::create_multipart_upload(
    const CreateMultipartUploadRequest& r, std::stop_token stop) const {
  Result<http::Request> request = build("POST", r.bucket, r.key);
  if (!request) return fail(request.error());
  // "uploads" is sent as a query name with an empty value.
  request->query.emplace_back("uploads", "");
  add_attribute_headers(r.attributes, request->headers);
  Result<http::Response> response =
      send({std::move(*request), http::ByteView(), nullptr, false}, stop);
  if (!response) return fail(response.error());
  // An empty or missing UploadId comes back as an unset upload_id, not as an error.
  return parse_create_multipart_upload(response->body);
}

Result<UploadPartResult> S3Client::upload_part(const UploadPartRequest& r,
                                               std::stop_token stop) const {
  Result<http::Request> request = build("PUT", r.bucket, r.key);
  if (!request) return fail(request.error());
  request->query.emplace_back("partNumber", std::to_string(r.part_number));
  request->query.emplace_back("uploadId", r.upload_id);
  // Content-MD5 is sent only when the caller supplied it.
  if (r.content_md5) request->headers.push_back({"Content-MD5", *r.content_md5});
  Result<http::Response> response =
      send({std::move(*request), to_body(r.body), nullptr, false}, stop);
  if (!response) return fail(response.error());
  return UploadPartResult{header(*response, "etag")};
}

Result<CopyResult> S3Client::upload_part_copy(const UploadPartCopyRequest& r,
                                              std::stop_token stop) const {
  Result<http::Request> request = build("PUT", r.bucket, r.key);
  if (!request) return fail(request.error());
  request->query.emplace_back("partNumber", std::to_string(r.part_number));
  request->query.emplace_back("uploadId", r.upload_id);
  request->headers.push_back({"x-amz-copy-source", r.copy_source});
  if (r.copy_source_range) {
    // The source range text is sent as given, not built from a ByteRange.
    request->headers.push_back({"x-amz-copy-source-range", *r.copy_source_range});
  }
  add_copy_source_if_match(r.copy_source_if_match, request->headers);
  Result<http::Response> response = send({std::move(*request), {}, nullptr, false}, stop);
  if (!response) return fail(response.error());
  return parse_copy_result(response->body);
}

Result<CompleteMultipartUploadResult> S3Client::complete_multipart_upload(
    const CompleteMultipartUploadRequest& r, std::stop_token stop) const {
  Result<http::Request> request = build("POST", r.bucket, r.key);
  if (!request) return fail(request.error());
  request->query.emplace_back("uploadId", r.upload_id);
  request->headers.push_back({"Content-Type", "application/xml"});
  // body is a local that the ByteView refers to, so it must stay alive until send returns, as it
  // does here.
  std::string body = complete_multipart_upload_body(r.parts);
  Result<http::Response> response =
      send({std::move(*request), http::ByteView(body), nullptr, false}, stop);
  if (!response) return fail(response.error());
  Result<CompleteMultipartUploadResult> out = parse_complete_multipart_upload(response->body);
  // The version id comes from a header, not the XML, and is added only when the XML parsed.
  if (out) out->version_id = header(*response, "x-amz-version-id");
  return out;
}

Result<void> S3Client::abort_multipart_upload(const AbortMultipartUploadRequest& r,
                                              std::stop_token stop) const {
  Result<http::Request> request = build("DELETE", r.bucket, r.key);
  if (!request) return fail(request.error());
  // The upload is named only by its id in the query; there is no body.
  request->query.emplace_back("uploadId", r.upload_id);
  Result<http::Response> response = send({std::move(*request), {}, nullptr, false}, stop);
  if (!response) return fail(response.error());
  return {};
}

Result<void> S3Client::create_bucket(const CreateBucketRequest& r, std::stop_token stop) const {
  Result<http::Request> request = build("PUT", r.bucket, "");
  if (!request) return fail(request.error());
  std::string body;
  // An unset constraint or "us-east-1" sends an empty body and no Content-Type. Any other value,
  // for example "eu-west-1", becomes an XML body. body is declared outside the if so the ByteView
  // below stays valid for the whole send.
  if (r.location_constraint && *r.location_constraint != "us-east-1") {
    body = create_bucket_body(*r.location_constraint);
    request->headers.push_back({"Content-Type", "application/xml"});
  }
  Result<http::Response> response =
      send({std::move(*request), http::ByteView(body), nullptr, false}, stop);
  if (!response) return fail(response.error());
  return {};
}

}  // namespace kel::aws::s3
