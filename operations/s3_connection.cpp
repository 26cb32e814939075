// Building a connection to one bucket: the profile's configuration in the bucket's region, the
// role chain assumed step by step through STS, then the S3 client with the bucket's endpoint
// and addressing. Also the one abort helper every multipart transfer shares.
#include <chrono>

#include "aws/config/default_services.hpp"
#include "aws/config/loader.hpp"
#include "aws/s3_client.hpp"
#include "aws/sts_client.hpp"
#include "operations/s3.hpp"

namespace kel {

namespace {

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<S3Manager> S3Manager::create(std::string bucket, std::vector<std::string> role_chain,
                                    const std::string& profile, const std::string& region,
                                    std::optional<std::string> endpoint_url,
                                    std::optional<bool> path_style) {
  const std::string the_region = region;
  aws::SdkConfig current =
      aws::load_config_for_profile(profile, the_region, aws::default_config_services());
  // Its endpoints and the profile's settings would be missing without a word.
  if (current.file_error) return fail(*current.file_error);

  const std::size_t steps = role_chain.size();
  for (std::size_t i = 0; i < steps; ++i) {
    const std::string& arn = role_chain[i];
    // The bucket's endpoint is for S3 only; STS goes where the configuration sends it.
    aws::sts::StsClientConfig sts_config;
    sts_config.region = current.region;
    sts_config.credentials = current.credentials;
    sts_config.endpoint_url = current.sts_endpoint;
    std::shared_ptr<aws::sts::StsClient> sts = aws::sts::StsClient::create(std::move(sts_config));

    aws::sts::AssumeRoleRequest request;
    request.role_arn = arn;
    request.role_session_name = s3_rules::role_session_name(i, unix_seconds_now());
    // An answer without credentials comes back as an error too, so such a step fails as well
    // instead of silently going on with the credentials of the step before.
    Result<aws::Credentials> assumed = sts->assume_role(request);
    if (!assumed) {
      return fail(Error::context("Failed to assume role (step " + std::to_string(i + 1) + " of " +
                                     std::to_string(steps) + "): " + arn,
                                 std::move(assumed.error())));
    }
    assumed->provider_name = "AssumedRole";
    current = aws::config_from_fixed_credentials(std::move(*assumed), the_region,
                                                 aws::default_config_services());
    if (current.file_error) return fail(*current.file_error);
  }

  aws::s3::S3ClientConfig s3_config;
  s3_config.region = current.region;
  s3_config.credentials = current.credentials;
  s3_config.endpoint_url = endpoint_url ? std::move(endpoint_url) : current.s3_endpoint;
  s3_config.force_path_style = path_style.value_or(false);

  S3Manager manager;
  manager.bucket = std::move(bucket);
  manager.endpoint = s3_rules::endpoint_identity(s3_config.endpoint_url, s3_config.region);
  manager.client = aws::s3::S3Client::create(std::move(s3_config));
  return manager;
}

CreatedUpload::CreatedUpload(const S3Manager& s3, std::string key, std::string upload_id)
    : s3_(s3), key_(std::move(key)), upload_id_(std::move(upload_id)) {}

CreatedUpload::~CreatedUpload() {
  if (completed_ || !s3_.client) return;
  try {
    // A client of its own, whose tries all end within the abort's limit, where the shared one
    // retries a stalled request for minutes; and no stop token, as the abort must still go out
    // after the transfer was stopped.
    aws::s3::S3ClientConfig bounded = s3_.client->config();
    bounded.retry.total_limit = s3_rules::kAbortLimit;
    (void)aws::s3::S3Client(std::move(bounded))
        .abort_multipart_upload({s3_.bucket, key_, upload_id_}, std::stop_token{});
  } catch (...) {
    // Best effort; this may run while an exception unwinds.
  }
}

}  // namespace kel
