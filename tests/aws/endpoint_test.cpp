// Endpoint URLs and the S3 addressing of buckets and keys.
#include "aws/endpoint.hpp"

#include <gtest/gtest.h>

#include "aws/errors.hpp"

namespace kel::aws {
namespace {

// Scheme and host come back lowercased, a default port (80 for http, 443 for https) is dropped
// from the host header, brackets stay on an IPv6 host, and a trailing slash is cut from the base
// path.
TEST(Endpoint, ParsesTheFormsAnOverrideTakes) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host_header;
    const char* base_path;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:7480", "http", "127.0.0.1:7480", ""},
        Case{"HTTPS://Minio.Example.com/", "https", "minio.example.com", ""},
        Case{"https://s3.example.com:443/base/", "https", "s3.example.com", "/base"},
        Case{"http://[::1]:9000", "http", "[::1]:9000", ""},
        Case{"http://host:80", "http", "host", ""}}) {
    Result<Endpoint> ep = parse_endpoint(c.url);
    ASSERT_TRUE(ep.has_value()) << c.url;
    EXPECT_EQ(ep->scheme, c.scheme);
    EXPECT_EQ(ep->host_header(), c.host_header);
    EXPECT_EQ(ep->base_path, c.base_path);
  }
  // Each refusal carries the same construction-error text, covering no scheme, other schemes, no
  // host, user info, port 0 or above 65535, a non-numeric or empty port, a query and a space.
  for (const char* bad :
       {"", "127.0.0.1:7480", "ftp://host", "http://", "http://user@host", "http://host:0",
        "http://host:99999", "http://host:x", "http://host/?q", "http://ho st", "http://host:"}) {
    Result<Endpoint> ep = parse_endpoint(bad);
    ASSERT_FALSE(ep.has_value()) << bad;
    EXPECT_EQ(ep.error().message(), "failed to construct request");
  }
}

TEST(Endpoint, DefaultsAndRegionNames) {
  EXPECT_EQ(default_s3_endpoint("eu-west-1")->host, "s3.eu-west-1.amazonaws.com");
  // China regions take the .amazonaws.com.cn suffix.
  EXPECT_EQ(default_s3_endpoint("cn-north-1")->host, "s3.cn-north-1.amazonaws.com.cn");
  EXPECT_EQ(default_sts_endpoint("us-east-1")->host, "sts.us-east-1.amazonaws.com");
  // Region names go into a host name, so empty names, slashes, spaces and dots are refused.
  for (const char* bad : {"", "evil.com/x", "us east", "a.b"}) {
    EXPECT_FALSE(default_s3_endpoint(bad).has_value()) << bad;
  }
}

TEST(Endpoint, VirtualHostOrPathStyle) {
  Endpoint aws = *default_s3_endpoint("eu-west-1");
  Endpoint local = *parse_endpoint("http://127.0.0.1:7480");
  Endpoint named = *parse_endpoint("http://minio.test:9000/base");
  struct Case {
    const Endpoint& ep;
    const char* bucket;
    const char* key;
    bool force;
    const char* host;
    const char* path;
  };
  // Virtual-host style puts the bucket in the host and encodes the key, so "+" and "%" become %2B
  // and %25; force or an unfit bucket switches to path style; an empty key gives "/" in
  // virtual-host style but no slash after the bucket in path style; keys keep "//" and "..", a
  // leading slash doubles, UTF-8 bytes are percent-encoded and the base path comes first.
  for (const Case& c : {
           Case{aws, "my-bucket", "a b/c+d%e", false, "my-bucket.s3.eu-west-1.amazonaws.com",
                "/a%20b/c%2Bd%25e"},
           Case{aws, "my-bucket", "", false, "my-bucket.s3.eu-west-1.amazonaws.com", "/"},
           Case{aws, "my-bucket", "k", true, "s3.eu-west-1.amazonaws.com", "/my-bucket/k"},
           Case{aws, "my.dotted.bucket", "k", false, "s3.eu-west-1.amazonaws.com",
                "/my.dotted.bucket/k"},
           Case{aws, "Upper_Case", "k", false, "s3.eu-west-1.amazonaws.com", "/Upper_Case/k"},
           Case{local, "bucket-a", "x//y/../z", false, "127.0.0.1:7480", "/bucket-a/x//y/../z"},
           Case{local, "bucket-a", "", false, "127.0.0.1:7480", "/bucket-a"},
           Case{local, "bucket-a", "/lead", false, "127.0.0.1:7480", "/bucket-a//lead"},
           Case{named, "my.dotted.bucket", "ü", false, "my.dotted.bucket.minio.test:9000",
                "/base/%C3%BC"},
           Case{named, "bkt", "k", true, "minio.test:9000", "/base/bkt/k"},
       }) {
    S3Target t = s3_target(c.ep, c.bucket, c.key, c.force);
    EXPECT_EQ(t.host, c.host) << c.bucket << " " << c.key;
    EXPECT_EQ(t.path, c.path) << c.bucket << " " << c.key;
  }
}

// A host label needs at least three characters, no hyphen at either end, no empty label, no
// uppercase or underscore, no IPv4 address form, and no space or slash.
TEST(Endpoint, BucketNamesThatCanBeHostLabels) {
  for (const char* ok : {"abc", "my-bucket-1", "a.b.c"})
    EXPECT_TRUE(is_virtual_host_bucket(ok, false)) << ok;
  for (const char* no :
       {"ab", "-abc", "abc-", "a..b", "ABC", "a_b", "192.168.1.1", "has space", "a/b"}) {
    EXPECT_FALSE(is_virtual_host_bucket(no, false)) << no;
  }
  // With the second argument true, a dotted name is refused although it passes with false.
  EXPECT_FALSE(is_virtual_host_bucket("a.b.c", true));
}

}  // namespace
}  // namespace kel::aws
