// Shared fixture of the configuration loader tests: a temporary home holding the AWS files, a
// clean AWS_* environment restored afterwards, a settable clock, and fakes for HTTP, STS and
// the command runner that record every call.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "aws/config/loader.hpp"
#include "aws/config/services.hpp"
#include "aws/config/text_util.hpp"

// POSIX defines this array of "NAME=value" strings, but the standard headers do not declare it, so
// it is declared here for EnvGuard to walk.
extern char** environ;

namespace kel::aws::testing {

namespace fs = std::filesystem;

// Gives each test a fresh directory of its own and removes it, with all its contents, when the
// fixture is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kel-awsconfig-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it is given the writable buffer of a
    // local copy of the pattern.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Clears every AWS_* variable (keeping instance metadata disabled) and puts the old values
// and HOME back when it goes.
class EnvGuard {
 public:
  // Saves the runner's AWS_* variables and HOME first, copying them into owned strings, and only
  // then clears them.
  EnvGuard() {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      if (name.starts_with("AWS_") || name == "HOME") saved_[name] = entry.substr(eq + 1);
    }
    // Clearing comes after saving so the old values survive; disabling instance metadata keeps
    // credential chain tests from probing a metadata endpoint unless a test turns it back on.
    clear_aws();
    set("AWS_EC2_METADATA_DISABLED", "true");
  }
  // HOME is unset before the restore so that a HOME that did not exist at the start is absent
  // again afterwards.
  ~EnvGuard() {
    clear_aws();
    ::unsetenv("HOME");
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) { ::unsetenv(name.c_str()); }

 private:
  // Names are gathered in a first pass and unset in a second, because unsetenv rearranges environ
  // and the walk must not run over an array that is being changed.
  static void clear_aws() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.starts_with("AWS_")) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
  std::map<std::string, std::string> saved_;
};

inline HttpReply reply(long status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Compares header names case-insensitively and returns the first match, or an empty string when
// the call has no such header.
inline std::string header(const HttpCall& call, const std::string& name) {
  for (const auto& [k, v] : call.headers) {
    if (config_internal::iequals(k, name)) return v;
  }
  return {};
}

class LoaderTest : public ::testing::Test {
 protected:
  using TimePoint = aws::TimePoint;

  // The config and credentials file variables point into the temporary home, so the runner's own
  // files are never read; the clock is fixed at midnight of 2030-01-01, which makes every
  // expiration and timestamp in the tests fixed numbers.
  LoaderTest() {
    home_ = tmp_.path() / "home";
    fs::create_directories(home_ / ".aws");
    env_.set("HOME", home_.string());
    env_.set("AWS_CONFIG_FILE", (home_ / ".aws" / "config").string());
    env_.set("AWS_SHARED_CREDENTIALS_FILE", (home_ / ".aws" / "credentials").string());
    *clock_ = std::chrono::sys_days(std::chrono::year(2030) / 1 / 1);
  }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void write_config(const std::string& text) { write(home_ / ".aws" / "config", text); }
  void write_credentials(const std::string& text) { write(home_ / ".aws" / "credentials", text); }

  TimePoint now() const { return *clock_; }
  void advance(std::chrono::seconds by) { *clock_ += by; }
  // Formats now plus an offset, for writing expiration times into fake answers.
  std::string at(std::chrono::seconds from_now) const {
    return config_internal::format_timestamp(now() + from_now);
  }

  // Fakes that record every call; tests replace the answers they need.
  ConfigServices services() {
    ConfigServices s;
    // Each fake records its call and then asks the matching *_answer member, read at call time, so
    // a test may replace an answer after a config is loaded and every call is still recorded.
    s.http = [this](const HttpCall& call) -> Result<HttpReply> {
      http_calls.push_back(call);
      return http_answer(call);
    };
    s.assume_role = [this](const AssumeRoleCall& call) -> Result<Credentials> {
      assume_calls.push_back(call);
      return assume_answer(call);
    };
    s.run_process = [this](const ProcessCall& call) -> Result<ProcessOutput> {
      commands.push_back(call.command);
      return process_answer(call);
    };
    // The now function captures its own copy of the shared pointer, so advance() also moves time
    // for configs loaded earlier.
    auto clock = clock_;
    s.now = [clock] { return *clock; };
    return s;
  }

  // Region defaults to eu-west-1 unless a test passes another.
  SdkConfig load(const std::optional<std::string>& profile,
                 const std::string& region = "eu-west-1") {
    return load_config_for_profile(profile, region, services());
  }
  Result<Credentials> credentials_for(const std::optional<std::string>& profile) {
    return load(profile).credentials();
  }

  std::vector<HttpCall> http_calls;
  std::vector<AssumeRoleCall> assume_calls;
  std::vector<std::string> commands;

  // Any URL gets a 404 until a test says otherwise.
  std::function<Result<HttpReply>(const HttpCall&)> http_answer = [](const HttpCall&) {
    return Result<HttpReply>(reply(404, ""));
  };
  // An assumed role's keys name the role and the key that assumed it.
  std::function<Result<Credentials>(const AssumeRoleCall&)> assume_answer =
      [this](const AssumeRoleCall& call) -> Result<Credentials> {
    Credentials c;
    // The text after the last '/' of the role ARN: "arn:aws:iam::1:role/pod" gives "ASIA:pod". An
    // ARN with no '/' gives npos + 1, which wraps to 0, so the whole ARN is kept.
    c.access_key_id = "ASIA:" + call.role_arn.substr(call.role_arn.rfind('/') + 1);
    c.secret_access_key = "role-secret";
    c.session_token = "role-token";
    c.expiration = now() + std::chrono::hours(1);
    return c;
  };
  // A credential_process run that a test did not prepare for fails instead of running a command.
  std::function<Result<ProcessOutput>(const ProcessCall&)> process_answer = [](const ProcessCall&) {
    return Result<ProcessOutput>(fail("no process expected"));
  };

  // Declaration order sets the order of construction: the directory exists before the guard points
  // HOME into it. Destruction is reversed, so the environment is restored before the directory is
  // removed.
  TempDir tmp_;
  EnvGuard env_;
  fs::path home_;
  std::shared_ptr<TimePoint> clock_ = std::make_shared<TimePoint>();
};

}  // namespace kel::aws::testing
