// The configuration loader's outside services wired to the real AWS layer: plain HTTP calls
// (instance and container metadata, SSO, web identity) over the HTTP transport, and AssumeRole
// of role profiles through the STS client.
#pragma once

#include "aws/config/services.hpp"

namespace kel::aws {

// HTTP over aws/http (TLS verified, no redirects, the call's timeout for the whole exchange).
Result<HttpReply> send_http_call(const HttpCall& call);

// One AssumeRole through aws/sts_client, signed with the call's source credentials.
Result<Credentials> assume_role_call(const AssumeRoleCall& call);

// ConfigServices with http and assume_role set to the two functions above; the process runner
// and the clock stay the loader's defaults.
ConfigServices default_config_services();

}  // namespace kel::aws
