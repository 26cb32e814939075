// Small text helpers on S3 addresses and paths.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// The key of an "s3://bucket/key" address; any other text comes back unchanged.
std::string s3_key_of(std::string_view text);

// The text after the last "/" (the whole text when there is none).
std::string last_path_component(std::string_view path);

// True for names whose extension is a picture format kel can show.
bool is_image_file(std::string_view name);

}  // namespace kel
