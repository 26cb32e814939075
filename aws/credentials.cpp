// Expiry test of AWS credentials.
#include "aws/credentials.hpp"

namespace kel::aws {

bool Credentials::expires_within(std::chrono::system_clock::time_point now,
                                 std::chrono::seconds margin) const {
  return expiration.has_value() && *expiration <= now + margin;
}

}  // namespace kel::aws
