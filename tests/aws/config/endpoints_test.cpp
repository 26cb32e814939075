// Precedence of the configured endpoint URLs, as a table.
#include "aws/config/endpoints.hpp"

#include <gtest/gtest.h>

namespace kel::aws {
namespace {

// The profiles each isolate one rule: "full" has a global URL and a services section with only an
// s3 entry, so sts falls back to the profile's own URL; "global-only" has no section; "ignoring"
// sets the ignore flag; "dangling" names a services section that the text never defines.
const char* kConfig =
    "[profile full]\n"
    "endpoint_url = http://profile-global\n"
    "services = local\n"
    "[profile global-only]\n"
    "endpoint_url = http://profile-global\n"
    "[profile ignoring]\n"
    "endpoint_url = http://profile-global\n"
    "ignore_configured_endpoint_urls = true\n"
    "[profile dangling]\n"
    "services = missing\n"
    "endpoint_url = http://profile-global\n"
    "[services local]\n"
    "s3 =\n"
    "  endpoint_url = http://services-s3\n";

// One row of the table: the environment handed to the resolver, the profile and service asked
// about, and the URL expected, or nullopt when nothing configured may be used.
struct EndpointCase {
  const char* what;
  // The transparent comparator lets the map be searched with string views or literals without
  // building a std::string for each lookup.
  std::map<std::string, std::string, std::less<>> env;
  const char* profile;
  const char* service;
  std::optional<std::string> expected;
};

// GoogleTest calls this to name a failing parameter, so the report shows the row's `what` instead
// of the struct's raw bytes.
void PrintTo(const EndpointCase& c, std::ostream* os) {
  *os << c.what;
}

class EndpointTable : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTable, FollowsTheStandardOrder) {
  const auto& c = GetParam();
  // Every row reads the same text; only the environment, profile and service change between rows.
  auto files = parse_profile_files(kConfig, "");
  EXPECT_EQ(resolve_endpoint(c.service, Environment(c.env), files, c.profile), c.expected)
      << c.what;
}

// Both variables set at once, so each row shows which one wins: for s3 the service variable
// AWS_ENDPOINT_URL_S3 is taken, while sts has no service variable here and gets the global one.
const std::map<std::string, std::string, std::less<>> kBothEnv = {
    {"AWS_ENDPOINT_URL_S3", "http://env-s3"}, {"AWS_ENDPOINT_URL", "http://env-global"}};

// Traced order: a service variable, then the global variable, then the profile's services entry,
// then the profile's endpoint_url. An empty variable counts as unset. The ignore flag in the
// profile drops even the environment's URLs, and AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=false set in
// the environment overrides a profile's true.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointTable,
    ::testing::Values(
        EndpointCase{"service env first", kBothEnv, "full", "s3", "http://env-s3"},
        EndpointCase{"service env is per service", kBothEnv, "full", "sts", "http://env-global"},
        EndpointCase{"global env over the files",
                     {{"AWS_ENDPOINT_URL", "http://env-global"}},
                     "full",
                     "s3",
                     "http://env-global"},
        EndpointCase{"STS env name",
                     {{"AWS_ENDPOINT_URL_STS", "http://env-sts"}},
                     "full",
                     "sts",
                     "http://env-sts"},
        EndpointCase{"services section over the profile's", {}, "full", "s3", "http://services-s3"},
        EndpointCase{
            "profile's when the section has no entry", {}, "full", "sts", "http://profile-global"},
        EndpointCase{"profile's alone", {}, "global-only", "s3", "http://profile-global"},
        EndpointCase{"undefined services section", {}, "dangling", "s3", "http://profile-global"},
        EndpointCase{"nothing configured", {}, "nobody", "s3", std::nullopt},
        EndpointCase{"empty env counts as unset",
                     {{"AWS_ENDPOINT_URL_S3", ""}},
                     "global-only",
                     "s3",
                     "http://profile-global"},
        EndpointCase{"profile ignore flag", {}, "ignoring", "s3", std::nullopt},
        EndpointCase{"profile ignore flag drops env too", kBothEnv, "ignoring", "s3", std::nullopt},
        EndpointCase{"env ignore flag",
                     {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "TRUE"}},
                     "full",
                     "s3",
                     std::nullopt},
        EndpointCase{"env false overrides the profile's true",
                     {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "false"}},
                     "ignoring",
                     "s3",
                     "http://profile-global"}));

}  // namespace
}  // namespace kel::aws
