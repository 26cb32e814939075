// The configuration builders and the default credential chain.
#include "aws/config/loader.hpp"

#include "aws/config/endpoints.hpp"
#include "aws/config/sources.hpp"
#include "platform/paths.hpp"

namespace kel::aws {

namespace {

using config_internal::MaybeCredentials;
using config_internal::SourceContext;

std::shared_ptr<SourceContext> make_context(const std::optional<std::string>& profile,
                                            std::string region, ConfigServices services) {
  auto ctx = std::make_shared<SourceContext>();
  ctx->env = Environment::capture();
  ctx->home = platform::home_dir();
  ctx->profiles = load_profile_files(profile_paths(ctx->env, ctx->home));
  ctx->services = std::move(services);
  // A default clock is filled in so every later reader may call services.now without checking it.
  if (!ctx->services.now) ctx->services.now = [] { return std::chrono::system_clock::now(); };
  ctx->region = std::move(region);
  // A named, non-empty profile wins; otherwise AWS_PROFILE is used, else "default".
  if (profile && !profile->empty()) {
    ctx->profile_name = *profile;
  } else {
    ctx->profile_name = ctx->env.get("AWS_PROFILE").value_or("default");
  }
  // Resolved once here and used both for the returned config and for every AssumeRole call a role
  // chain makes.
  ctx->sts_endpoint = resolve_endpoint("sts", ctx->env, ctx->profiles.files, ctx->profile_name);
  return ctx;
}

// Builds the message for an empty chain and tells an undefined profile apart from one with no
// credentials. For example: "No AWS credentials found for profile 'dev': none in the environment,
// profile 'dev' is not defined in the config or credentials file, no web identity token, no
// container credentials, no instance metadata credentials".
std::string nothing_found(const SourceContext& ctx) {
  std::string profile = "'" + ctx.profile_name + "'";
  std::string why = ctx.profiles.files.profile(ctx.profile_name) == nullptr
                        ? "profile " + profile + " is not defined in the config or credentials file"
                        : "profile " + profile + " sets no credentials";
  std::string imds = config_internal::instance_metadata_disabled(ctx)
                         ? "instance metadata is disabled"
                         : "no instance metadata credentials";
  return "No AWS credentials found for profile " + profile + ": none in the environment, " + why +
         ", no web identity token, no container credentials, " + imds;
}

MaybeCredentials selected_profile(const SourceContext& ctx) {
  return config_internal::profile_credentials(ctx, ctx.profile_name);
}

// Each source answers with an error, nothing, or credentials. An error ends the chain at once and
// credentials end it with success. Only an empty answer moves on to the next source, in the order
// of the array.
Result<Credentials> default_chain(const SourceContext& ctx) {
  using Source = MaybeCredentials (*)(const SourceContext&);
  static constexpr Source chain[] = {config_internal::environment_credentials, selected_profile,
                                     config_internal::web_identity_from_environment,
                                     config_internal::container_credentials,
                                     config_internal::instance_metadata_credentials};
  for (Source source : chain) {
    auto r = source(ctx);
    if (!r) return fail(r.error());
    if (*r) return std::move(**r);
  }
  return fail(nothing_found(ctx));
}

}  // namespace

SdkConfig load_config_for_profile(const std::optional<std::string>& profile, std::string region,
                                  ConfigServices services) {
  auto ctx = make_context(profile, std::move(region), std::move(services));
  SdkConfig config;
  config.region = ctx->region;
  config.s3_endpoint = resolve_endpoint("s3", ctx->env, ctx->profiles.files, ctx->profile_name);
  config.sts_endpoint = ctx->sts_endpoint;
  config.file_error = ctx->profiles.error;
  // The lambda holds the context by shared pointer, so the context lives as long as any copy of
  // the provider. The chain runs only when the caching provider calls the lambda.
  config.credentials = caching_provider([ctx] { return default_chain(*ctx); }, ctx->services.now);
  return config;
}

SdkConfig config_from_fixed_credentials(Credentials credentials, std::string region,
                                        ConfigServices services) {
  // No profile is passed, so endpoints and file_error come from the AWS_PROFILE profile or
  // "default". No credentials are ever read from that profile.
  auto ctx = make_context(std::nullopt, std::move(region), std::move(services));
  SdkConfig config;
  config.region = ctx->region;
  config.s3_endpoint = resolve_endpoint("s3", ctx->env, ctx->profiles.files, ctx->profile_name);
  config.sts_endpoint = ctx->sts_endpoint;
  config.file_error = ctx->profiles.error;
  // The credentials are held as one const value shared by every copy of the provider; each call
  // returns a copy of it.
  auto fixed = std::make_shared<const Credentials>(std::move(credentials));
  config.credentials = [fixed]() -> Result<Credentials> { return *fixed; };
  return config;
}

}  // namespace kel::aws
