// The AWS shared config and credentials files, and everything the credential chain reads out
// of them: the input holds the config file, the credentials file and what a credential_process
// prints, separated by "====" lines. Every profile is resolved through the chain with the
// outside world faked (no process runs, no request is sent, no file of the machine is read).
#include <chrono>
#include <map>
#include <string>

#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"
#include "fuzz/fuzz_support.hpp"
#include "models/config.hpp"

namespace {

using namespace kel::aws;
using namespace kel::aws::config_internal;

// Enough to walk every kind of chain; more only repeats the same code on the same files.
constexpr std::size_t kMaxProfiles = 64;

// The token file a web identity profile names must not be read from the machine that fuzzes.
void keep_off_the_disk(ProfileFiles& files) {
  for (auto& [name, section] : files.profiles) {
    auto it = section.properties.find("web_identity_token_file");
    if (it != section.properties.end()) it->second = "/nonexistent/kel-fuzz/token";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = kel::fuzz::split_parts(kel::fuzz::as_text(data, size), 3);
  const std::string process_output(parts[2]);

  (void)kel::credential_profile_names(parts[1]);
  for (const IniSection& section : parse_ini(parts[0])) {
    for (const auto& [key, value] : section.properties) {
      KEL_FUZZ_CHECK(key == to_lower(key));
      KEL_FUZZ_CHECK(trim(value) == value);
    }
  }

  SourceContext ctx;
  ctx.env = Environment(
      std::map<std::string, std::string, std::less<>>{{"AWS_EC2_METADATA_DISABLED", "true"}});
  ctx.profiles.files = parse_profile_files(parts[0], parts[1]);
  keep_off_the_disk(ctx.profiles.files);
  ctx.region = "eu-west-1";
  ctx.services.run_process = [&](const ProcessCall&) -> kel::Result<ProcessOutput> {
    return ProcessOutput{0, process_output};
  };
  ctx.services.assume_role = [](const AssumeRoleCall& call) -> kel::Result<Credentials> {
    Credentials c;
    c.access_key_id = "ASIA" + call.source.access_key_id;
    c.secret_access_key = "secret";
    c.session_token = call.role_arn;
    return c;
  };
  ctx.services.http = [](const HttpCall&) -> kel::Result<HttpReply> {
    return kel::fail(kel::Error("no network while fuzzing"));
  };
  ctx.services.now = [] {
    return std::chrono::system_clock::time_point{} + std::chrono::hours(480000);
  };

  std::size_t resolved = 0;
  for (const auto& [name, section] : ctx.profiles.files.profiles) {
    if (++resolved > kMaxProfiles) break;
    ctx.profile_name = name;
    (void)profile_credentials(ctx, name);
    (void)sso_settings(ctx.profiles.files, name);
  }
  return 0;
}
