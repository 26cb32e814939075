/*
 * Table tests for the path helpers, each row giving an input and the expected result.
 */
#include "models/paths.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(S3KeyOf, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"s3://bucket/dir/file.txt", "dir/file.txt"},
      {"s3://bucket/", ""},
      {"s3://bucket/a//b/", "a//b/"},
      {"s3://bucket", "s3://bucket"},
      {"S3://bucket/key", "S3://bucket/key"},
      {"plain/key", "plain/key"},
      {"/local/path", "/local/path"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(s3_key_of(in), out) << in;
}

TEST(LastPathComponent, Table) {
  // Only '/' separates components, so a backslash path stays whole, and a trailing slash gives an
  // empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "c.txt"},           {"c.txt", "c.txt"}, {"dir/", ""},
      {"C:\\Users\\x", "C:\\Users\\x"}, {"", ""},           {"/", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(last_path_component(in), out) << in;
}

TEST(IsImageFile, Table) {
  // Case does not matter, and a bare "png" counts. Only the text after the last dot is judged, so
  // "a.png." and "a.png.gz" are not images.
  const std::pair<const char*, bool> cases[] = {
      {"photo.JPG", true}, {"png", true},          {"a.jpeg", true},  {"a.webp", true},
      {"a.Gif", true},     {"a.bmp", true},        {"a.png.", false}, {"a.png.gz", false},
      {"a.tiff", false},   {"archive.tar", false}, {"", false},
  };
  for (auto [in, out] : cases) EXPECT_EQ(is_image_file(in), out) << in;
}

}  // namespace
}  // namespace kel
