// boto3 as an independent S3 and STS client for cross-checks: the interpreter, the prelude that
// points it at a server, and exact Python literals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "tests/support/s3_server.hpp"
#include "tests/support/spawn.hpp"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

// Credentials and endpoints come from the environment only; variables that could send boto3 to
// a real account or a profile are dropped before it is imported.
constexpr const char* kPrelude = R"(import os, sys, json
for _name in ("AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN",
              "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL_STS", "AWS_ROLE_ARN",
              "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
              "AWS_CONTAINER_CREDENTIALS_FULL_URI"):
    os.environ.pop(_name, None)
import boto3
import botocore.config

def client(service, endpoint, **overrides):
    args = dict(endpoint_url=endpoint, region_name=os.environ["AWS_DEFAULT_REGION"],
                aws_access_key_id=os.environ["AWS_ACCESS_KEY_ID"],
                aws_secret_access_key=os.environ["AWS_SECRET_ACCESS_KEY"],
                config=botocore.config.Config(s3={"addressing_style": "path"},
                                              signature_version="s3v4"))
    args.update(overrides)
    return boto3.client(service, **args)

s3 = client("s3", os.environ["S3_ENDPOINT"])
sts = client("sts", os.environ["STS_ENDPOINT"])
)";

// Scripts are written indented inside C++ raw strings; Python wants them at the margin.
std::string dedent(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t margin = std::string::npos;
  for (const auto& line : lines) {
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) margin = std::min(margin, first);
  }
  if (margin == std::string::npos) margin = 0;
  std::string out;
  for (const auto& line : lines) {
    out += line.size() > margin ? line.substr(margin) : std::string();
    out += '\n';
  }
  return out;
}

}  // namespace

namespace detail {

const Result<std::string>& python() {
  static const Result<std::string> found = []() -> Result<std::string> {
    if (const char* over = std::getenv("KEL_PYTHON"); over && *over) return std::string(over);
    std::string tried;
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      auto r = run_process({candidate, "-c", "import boto3"});
      if (r.status == 0) return std::string(candidate);
      tried += std::string("\n") + candidate + ": " + r.err;
    }
    return fail("no Python interpreter imports boto3 (set KEL_PYTHON):" + tried);
  }();
  return found;
}

}  // namespace detail

ProcessResult run_boto3(const std::string& script, std::source_location where) {
  return run_boto3(s3_server(where), script);
}

ProcessResult run_boto3(const S3Server& server, const std::string& script) {
  EnvVars env = s3_env(server);
  env.emplace_back("PYTHONIOENCODING", "utf-8");
  env.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
  const auto& py = detail::python();
  if (!py) return ProcessResult{.status = -1, .out = {}, .err = py.error().report()};
  // A gateway whose memory is full hangs instead of failing; end such a script in time for the
  // test to say so.
  return detail::run_process_for({*py, "-c", std::string(kPrelude) + dedent(script)}, env, 300s);
}

std::string boto3_ok(const std::string& script, std::source_location where) {
  return boto3_ok(s3_server(where), script, where);
}

std::string boto3_ok(const S3Server& server, const std::string& script,
                     std::source_location where) {
  ProcessResult r = run_boto3(server, script);
  if (r.status != 0) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "boto3 script failed with status " << r.status << ":\n"
        << r.err;
  }
  return r.out;
}

std::string hex(std::string_view data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string py_str(const std::string& utf8) {
  return "bytes.fromhex('" + hex(utf8) + "').decode('utf-8', 'surrogateescape')";
}

std::string py_bytes(const std::string& data) {
  return "bytes.fromhex('" + hex(data) + "')";
}

}  // namespace kel::testing
