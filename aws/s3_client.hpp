// The S3 client: one object per configuration, shared by std::shared_ptr and used from many
// threads at once. Every call blocks its caller's thread until the answer is in, signs,
// retries and streams as the layer below does, and ends early when `stop` is set.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "aws/credentials.hpp"
#include "aws/endpoint.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "aws/s3_types.hpp"
#include "aws/service.hpp"

namespace kel::aws::s3 {

struct S3ClientConfig {
  std::string region{};
  CredentialsProvider credentials{};
  // "scheme://host[:port][/path]"; the regional AWS endpoint when unset. An unusable URL
  // shows as "failed to construct request" on every request, not when the client is built.
  std::optional<std::string> endpoint_url{};
  bool force_path_style = false;
  RetryPolicy retry{};
  http::Options http{};
};

class S3Client {
 public:
  // Building a client cannot fail; problems with the configuration show at the first request.
  static std::shared_ptr<S3Client> create(S3ClientConfig config);
  explicit S3Client(S3ClientConfig config);

  const std::string& region() const { return config_.region; }
  // What the client was built from; a client for other retry or time limits starts from it.
  const S3ClientConfig& config() const { return config_; }

  Result<ListObjectsV2Result> list_objects_v2(const ListObjectsV2Request& request,
                                              std::stop_token stop = {}) const;
  Result<ObjectHead> head_object(const HeadObjectRequest& request, std::stop_token stop = {}) const;
  // The body goes to `sink` as it arrives; the result is the answer's head.
  Result<ObjectHead> get_object(const GetObjectRequest& request, const ObjectSink& sink,
                                std::stop_token stop = {}) const;
  // The whole body in memory.
  Result<GetObjectBytes> get_object_bytes(const GetObjectRequest& request,
                                          std::stop_token stop = {}) const;
  Result<PutObjectResult> put_object(const PutObjectRequest& request,
                                     std::stop_token stop = {}) const;
  Result<void> delete_object(const DeleteObjectRequest& request, std::stop_token stop = {}) const;
  // A 2xx answer without a copy result (no ETag) is a response error: no copy is known to exist.
  Result<CopyResult> copy_object(const CopyObjectRequest& request, std::stop_token stop = {}) const;
  Result<CreateMultipartUploadResult> create_multipart_upload(
      const CreateMultipartUploadRequest& request, std::stop_token stop = {}) const;
  Result<UploadPartResult> upload_part(const UploadPartRequest& request,
                                       std::stop_token stop = {}) const;
  Result<CopyResult> upload_part_copy(const UploadPartCopyRequest& request,
                                      std::stop_token stop = {}) const;
  Result<CompleteMultipartUploadResult> complete_multipart_upload(
      const CompleteMultipartUploadRequest& request, std::stop_token stop = {}) const;
  Result<void> abort_multipart_upload(const AbortMultipartUploadRequest& request,
                                      std::stop_token stop = {}) const;
  Result<void> create_bucket(const CreateBucketRequest& request, std::stop_token stop = {}) const;

 private:
  Result<http::Request> build(const char* method, const std::string& bucket,
                              const std::string& key) const;
  Result<http::Response> send(ServiceCall call, std::stop_token stop) const;

  S3ClientConfig config_;
  Result<Endpoint> endpoint_;
  ServiceClient service_;
};

}  // namespace kel::aws::s3
