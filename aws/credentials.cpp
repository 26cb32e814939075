// Expiry test of AWS credentials and the fixed provider.
#include "aws/credentials.hpp"

#include <memory>
#include <utility>

namespace kel::aws {

bool Credentials::expires_within(std::chrono::system_clock::time_point now,
                                 std::chrono::seconds margin) const {
  return expiration.has_value() && *expiration <= to_time_point(now) + margin;
}

CredentialsProvider fixed_credentials(Credentials credentials) {
  auto shared = std::make_shared<const Credentials>(std::move(credentials));
  return [shared]() -> Result<Credentials> { return *shared; };
}

}  // namespace kel::aws
