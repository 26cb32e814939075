// moto's S3 and STS server as a second S3 implementation for integration tests: one server per
// test program on a free loopback port, started on demand and stopped however the program ends.
#pragma once

#include <optional>
#include <source_location>
#include <string>

#include "tests/support/s3_server.hpp"

namespace kel::testing {

// Why moto cannot run here (the Python that imports boto3 does not import moto.server); none
// when it can. Tests on moto skip with this text.
std::optional<std::string> moto_unavailable();

// The running moto server, started on the first call. Its S3 and STS share one endpoint, any
// keys are accepted, and role_arn / role2_arn name roles that AssumeRole hands credentials for.
// When it cannot start, the calling test fails fatally and is aborted by an exception.
const S3Server& moto_server(std::source_location where = std::source_location::current());

// Stops the server now; the next moto_server() starts an empty one.
void stop_moto_server();

}  // namespace kel::testing
