// The loopback S3 gateway for integration tests: one throw-away cluster per test process, buckets
// for each test, and boto3 as an independent client to cross-check what kel does.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "tests/support/process.hpp"

namespace kel::testing {

struct S3Server {
  std::string s3_endpoint;   // "http://127.0.0.1:PORT"
  std::string sts_endpoint;  // the second gateway, which also answers STS AssumeRole
  std::string access_key, secret_key, region;
  std::string role_arn;   // TestRole: s3:*, trusts the user
  std::string role2_arn;  // TestRole2: read-only, trusts TestRole only (role chains)
  std::filesystem::path data_dir;
  std::filesystem::path curl_config;  // a curl configuration that signs requests as the user
  int port = 0, sts_port = 0;
};

// The running gateway, started on the first call (and on the first call after a stop) on free
// loopback ports with a fresh data folder under /tmp; stopped when the test program ends,
// however it ends. When it cannot start, the calling test fails fatally and is aborted by an
// exception. The reference stays valid; a restart changes what it holds.
const S3Server& s3_server(std::source_location where = std::source_location::current());

// Stops the gateway now (no process left, data folder removed), as when a server goes away in
// the middle of a transfer.
void stop_s3_server();

// Stops the gateway if it runs and starts a fresh, empty one, possibly on other ports.
const S3Server& restart_s3_server(std::source_location where = std::source_location::current());

// The variables that point AWS clients at the gateway: S3_ENDPOINT, STS_ENDPOINT,
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_DEFAULT_REGION, STS_ROLE_ARN, STS_ROLE2_ARN,
// and AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE set to /dev/null so that no developer's
// ~/.aws is read.
EnvVars s3_env(std::source_location where = std::source_location::current());
// The same variables for another server (moto, say).
EnvVars s3_env(const S3Server& server);

// Creates a new, empty bucket whose valid, unique name is made from `stem`.
std::string make_bucket(const std::string& stem,
                        std::source_location where = std::source_location::current());
std::string make_bucket(const S3Server& server, const std::string& stem,
                        std::source_location where = std::source_location::current());

// Runs the Python `script` (common indentation removed) after a prelude that imports os, sys
// and json and defines `s3` and `sts`, boto3 clients on the two gateways with path-style
// addressing, and `client(service, endpoint, **overrides)` for further clients (say, with
// temporary credentials). The script runs with s3_env().
ProcessResult run_boto3(const std::string& script,
                        std::source_location where = std::source_location::current());
// The same with `s3` and `sts` on another server.
ProcessResult run_boto3(const S3Server& server, const std::string& script);

// run_boto3 that fails the calling test (not fatally) with the script's stderr when it does not
// exit with 0; returns its stdout.
std::string boto3_ok(const std::string& script,
                     std::source_location where = std::source_location::current());
std::string boto3_ok(const S3Server& server, const std::string& script,
                     std::source_location where = std::source_location::current());

// The bytes as lower-case hexadecimal digits, two per byte.
std::string hex(std::string_view data);

// Python expressions for exact values in scripts: a str from UTF-8 text, and bytes.
std::string py_str(const std::string& utf8);
std::string py_bytes(const std::string& data);

}  // namespace kel::testing
