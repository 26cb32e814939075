// config.json both ways: any text the reader accepts is written and read back to the same
// configuration, and any configuration (names and texts of any characters) the writer writes
// reads back equal.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "models/config.hpp"
#include "platform/text.hpp"

namespace {

using kel::AppConfig;

void check_round_trip(const AppConfig& config) {
  std::string text = kel::serialize_config(config);
  auto again = kel::parse_config(text);
  KEL_FUZZ_CHECK(again.has_value());
  KEL_FUZZ_CHECK(*again == config);
  KEL_FUZZ_CHECK(kel::serialize_config(*again) == text);
}

// Text typed into kel's forms is always UTF-8: the key decoder makes characters of every byte.
std::string typed(kel::fuzz::Choices& choose) {
  return kel::text::to_utf8_lossy(choose.text(24));
}

std::optional<std::string> maybe(kel::fuzz::Choices& choose) {
  if (!choose.flag()) return std::nullopt;
  return typed(choose);
}

AppConfig build(kel::fuzz::Choices& choose) {
  AppConfig config;
  for (uint32_t p = choose.below(4); p > 0; --p) {
    kel::ProfileConfig profile;
    profile.name = typed(choose);
    profile.setup_script = maybe(choose);
    profile.description = maybe(choose);
    for (uint32_t b = choose.below(4); b > 0; --b) {
      kel::BucketConfig bucket;
      bucket.name = typed(choose);
      bucket.region = typed(choose);
      for (uint32_t r = choose.below(3); r > 0; --r) bucket.role_chain.push_back(typed(choose));
      bucket.description = maybe(choose);
      bucket.base_prefix = maybe(choose);
      bucket.endpoint_url = maybe(choose);
      if (choose.flag()) bucket.path_style = choose.flag();
      profile.buckets.push_back(std::move(bucket));
    }
    config.profiles.push_back(std::move(profile));
  }
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = kel::fuzz::as_text(data, size);
  auto config = kel::parse_config(input);
  if (config) check_round_trip(*config);
  // Read where it lies, as the store reads the file, the same text gives the same answer.
  std::string padded;
  padded.reserve(input.size() + kel::kConfigTextPadding);
  padded.assign(input);
  auto in_place = kel::parse_config_in_place(std::move(padded));
  KEL_FUZZ_CHECK(in_place.has_value() == config.has_value());
  if (config) KEL_FUZZ_CHECK(*in_place == *config);
  kel::fuzz::Choices choose(input);
  check_round_trip(build(choose));
  return 0;
}
