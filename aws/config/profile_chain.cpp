// Credentials from a profile's own settings: a role assumed with the credentials of a
// source_profile (followed recursively) or of a credential_source, web identity, SSO,
// credential_process, or static keys.
#include <algorithm>
#include <charconv>

#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"

namespace kel::aws::config_internal {

namespace {

// Where the first credentials of a plan come from: fixed keys from a profile, a command, SSO, web
// identity, or one of the three credential_source kinds.
enum class LeafKind { Static, Process, Sso, WebIdentity, Environment, InstanceMetadata, Container };

// Only the fields that belong to kind are filled in. profile names the profile the leaf came from,
// for error messages.
struct Leaf {
  LeafKind kind = LeafKind::Static;
  std::string profile;
  Credentials static_credentials;
  std::string command;
  SsoSettings sso;
  WebIdentitySettings web_identity;
};

// One AssumeRole call, with the settings of the profile that names the role; options the profile
// does not set stay empty.
struct RoleStep {
  std::string profile;
  std::string role_arn;
  std::optional<std::string> external_id;
  std::optional<int> duration_seconds;
  std::optional<std::string> session_name;
};

// The source of the first credentials, then the roles assumed one after another.
struct Plan {
  // Roles run in order from the profile nearest the leaf up to the selected profile. For example,
  // A (role, source_profile B), B (role, source_profile C) and C (static keys) give leaf C and
  // roles [B, A].
  Leaf leaf;
  std::vector<RoleStep> roles;
};

std::string in_quotes(const std::string& name) {
  return "'" + name + "'";
}

// Only aws_access_key_id decides; a profile with just the secret counts as having no keys.
bool has_static(const ProfileSection& p) {
  return p.has("aws_access_key_id");
}

// Expects has_static to hold, as the key id is dereferenced unchecked. The secret must be set too;
// the session token may be absent.
Result<Credentials> static_credentials(const ProfileSection& p, const std::string& name) {
  auto secret = p.get("aws_secret_access_key");
  if (!secret) {
    return fail("profile " + in_quotes(name) + " sets aws_access_key_id without " +
                "aws_secret_access_key");
  }
  Credentials c;
  c.access_key_id = *p.get("aws_access_key_id");
  c.secret_access_key = *secret;
  c.session_token = p.get("aws_session_token");
  c.provider_name = "Profile";
  return c;
}

Result<RoleStep> role_step(const ProfileSection& p, const std::string& name) {
  // A profile with mfa_serial is refused outright, since no code can be asked for.
  if (p.has("mfa_serial")) {
    return fail("profile " + in_quotes(name) +
                " needs an MFA code (mfa_serial), which cannot be asked for here");
  }
  RoleStep step;
  step.profile = name;
  // Reached only for a profile with role_arn, which is dereferenced unchecked.
  step.role_arn = *p.get("role_arn");
  step.external_id = p.get("external_id");
  step.session_name = p.get("role_session_name");
  if (auto d = p.get("duration_seconds")) {
    int v = 0;
    // The whole value must be a positive decimal int. "3600" passes; "3600s", "0", "-5" and a
    // value too large for int fail.
    auto r = std::from_chars(d->data(), d->data() + d->size(), v);
    if (r.ec != std::errc() || r.ptr != d->data() + d->size() || v <= 0) {
      return fail("profile " + in_quotes(name) + " has an invalid duration_seconds");
    }
    step.duration_seconds = v;
  }
  return step;
}

// The names must match exactly, case included; any other value fails.
Result<Leaf> credential_source_leaf(const std::string& source, const std::string& name) {
  Leaf leaf;
  leaf.profile = name;
  if (source == "Environment") {
    leaf.kind = LeafKind::Environment;
  } else if (source == "Ec2InstanceMetadata") {
    leaf.kind = LeafKind::InstanceMetadata;
  } else if (source == "EcsContainer") {
    leaf.kind = LeafKind::Container;
  } else {
    return fail("profile " + in_quotes(name) + " has an unknown credential_source '" + source +
                "'");
  }
  return leaf;
}

// The most profiles one source_profile chain may pass through, the selected one included; it
// also bounds the recursion of plan_for, whatever a configuration file holds.
constexpr std::size_t kMaxChainProfiles = 32;

// Joins the path and the repeated profile: path [a, b] and next "a" give "a -> b -> a".
std::string cycle_text(const std::vector<std::string>& path, const std::string& next) {
  std::string out;
  for (const auto& p : path) out += p + " -> ";
  return out + next;
}

// `path` holds the profiles whose source_profile led here; empty for the selected profile.
Result<std::optional<Plan>> plan_for(const ProfileFiles& files, const std::string& name,
                                     std::vector<std::string>& path) {
  // A missing selected profile gives no plan, so the chain moves on. A missing source_profile is
  // an error.
  const ProfileSection* p = files.profile(name);
  const bool as_source = !path.empty();
  if (p == nullptr) {
    if (!as_source) return std::optional<Plan>{};
    return fail("source_profile " + in_quotes(name) + " of profile " + in_quotes(path.back()) +
                " is not defined");
  }
  auto single = [&](Leaf leaf) -> Result<std::optional<Plan>> {
    return std::optional<Plan>(Plan{std::move(leaf), {}});
  };
  Leaf leaf;
  leaf.profile = name;

  // Static keys end a chain, which is what lets a role profile name itself as its source.
  if (as_source && has_static(*p)) {
    auto c = static_credentials(*p, name);
    if (!c) return fail(c.error());
    leaf.static_credentials = std::move(*c);
    return single(std::move(leaf));
  }

  // For the selected profile, role_arn, then SSO, then credential_process come before static keys.
  // A profile with both role_arn and keys therefore assumes the role.
  if (auto arn = p->get("role_arn")) {
    // A web identity token file makes the role a leaf of its own; source_profile and
    // credential_source are then not looked at.
    if (auto token_file = p->get("web_identity_token_file")) {
      leaf.kind = LeafKind::WebIdentity;
      leaf.web_identity = {*token_file, *arn, p->get("role_session_name")};
      return single(std::move(leaf));
    }
    auto step = role_step(*p, name);
    if (!step) return fail(step.error());
    auto source_profile = p->get("source_profile");
    auto credential_source = p->get("credential_source");
    if (source_profile && credential_source) {
      return fail("profile " + in_quotes(name) + " sets both source_profile and credential_source");
    }
    if (source_profile) {
      const ProfileSection* src = files.profile(*source_profile);
      // Naming a profile already on the path, or the profile itself, is a cycle unless that
      // profile has static keys, since the recursion then stops at those keys. For example,
      // profile a with role_arn, source_profile = a and its own keys gives leaf a and roles [a].
      bool seen = std::find(path.begin(), path.end(), *source_profile) != path.end() ||
                  *source_profile == name;
      if (seen && !(src != nullptr && has_static(*src))) {
        path.push_back(name);
        return fail("source_profile chain forms a cycle: " + cycle_text(path, *source_profile));
      }
      // The path, this profile and its source must stay within the limit. With 31 profiles on the
      // path, this one is the 32nd and its source would be the 33rd, so it fails.
      if (path.size() + 2 > kMaxChainProfiles) {
        return fail("source_profile chain is deeper than " + std::to_string(kMaxChainProfiles) +
                    " profiles: it stops at profile " + in_quotes(name) +
                    ", whose source_profile is " + in_quotes(*source_profile));
      }
      // Pushed for the recursion and popped after it, so path always holds exactly the profiles
      // above the one being planned.
      path.push_back(name);
      auto sub = plan_for(files, *source_profile, path);
      path.pop_back();
      if (!sub) return sub;
      if (!*sub)
        return fail("source_profile " + in_quotes(*source_profile) + " holds no credentials");
      (*sub)->roles.push_back(std::move(*step));
      return sub;
    }
    if (!credential_source) {
      return fail("profile " + in_quotes(name) +
                  " sets role_arn without source_profile or credential_source");
    }
    auto source_leaf = credential_source_leaf(*credential_source, name);
    if (!source_leaf) return fail(source_leaf.error());
    // A credential_source plan has a single role step on top of its leaf.
    return std::optional<Plan>(Plan{std::move(*source_leaf), {std::move(*step)}});
  }

  if (p->has("sso_session") || p->has("sso_start_url")) {
    auto sso = sso_settings(files, name);
    if (!sso) return fail(sso.error());
    leaf.kind = LeafKind::Sso;
    leaf.sso = std::move(*sso);
    return single(std::move(leaf));
  }
  if (auto command = p->get("credential_process")) {
    leaf.kind = LeafKind::Process;
    leaf.command = *command;
    return single(std::move(leaf));
  }
  if (has_static(*p)) {
    auto c = static_credentials(*p, name);
    if (!c) return fail(c.error());
    leaf.static_credentials = std::move(*c);
    return single(std::move(leaf));
  }
  // A source_profile must yield credentials. Only the selected profile may have none, which lets
  // the default chain move on.
  if (as_source) {
    return fail("source_profile " + in_quotes(name) + " of profile " + in_quotes(path.back()) +
                " holds no credentials");
  }
  return std::optional<Plan>{};
}

// For the credential_source kinds, finding nothing is an error naming the profile rather than an
// empty answer, since the profile asked for that source.
Result<Credentials> leaf_credentials(const SourceContext& ctx, const Leaf& leaf) {
  const std::string of = " (credential_source of profile " + in_quotes(leaf.profile) + ")";
  switch (leaf.kind) {
    case LeafKind::Static:
      return leaf.static_credentials;
    case LeafKind::Process:
      return process_credentials(ctx, leaf.command, leaf.profile);
    case LeafKind::Sso:
      return sso_credentials(ctx, leaf.sso);
    case LeafKind::WebIdentity:
      return web_identity_credentials(ctx, leaf.web_identity);
    case LeafKind::Environment: {
      auto c = environment_credentials(ctx);
      if (!c) return fail(c.error());
      if (!*c) return fail("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set" + of);
      return std::move(**c);
    }
    case LeafKind::InstanceMetadata: {
      if (instance_metadata_disabled(ctx)) {
        return fail("instance metadata is disabled by AWS_EC2_METADATA_DISABLED" + of);
      }
      auto c = instance_metadata_credentials(ctx);
      if (!c) return fail(c.error());
      if (!*c) return fail("the instance metadata service offers no credentials" + of);
      return std::move(**c);
    }
    case LeafKind::Container: {
      auto c = container_credentials(ctx);
      if (!c) return fail(c.error());
      if (!*c) return fail("no container credentials endpoint is configured" + of);
      return std::move(**c);
    }
  }
  return fail("unknown credential source");
}

Result<Credentials> run_plan(const SourceContext& ctx, const Plan& plan) {
  auto current = leaf_credentials(ctx, plan.leaf);
  if (!current) return current;
  for (const RoleStep& step : plan.roles) {
    // The AssumeRole service is needed only when there is a role to assume; a plan with no roles
    // runs without it.
    if (!ctx.services.assume_role) return fail(missing_service("STS AssumeRole client"));
    AssumeRoleCall call;
    // Each role is assumed with the credentials of the step before it, and the first with the
    // leaf's credentials.
    call.source = std::move(*current);
    call.role_arn = step.role_arn;
    if (step.session_name) {
      call.session_name = *step.session_name;
    } else {
      // Without role_session_name, the name is built from the seconds since the epoch that
      // services.now gives: 1700000000 gives "kel-session-1700000000".
      auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(ctx.services.now().time_since_epoch());
      call.session_name = "kel-session-" + std::to_string(secs.count());
    }
    call.external_id = step.external_id;
    call.duration_seconds = step.duration_seconds;
    call.region = ctx.region;
    call.endpoint = ctx.sts_endpoint;
    current = ctx.services.assume_role(call);
    if (!current) {
      return fail(
          "Failed to assume role " + step.role_arn + " of profile " + in_quotes(step.profile),
          current.error());
    }
    // The provider name is set only when the AssumeRole service left it empty.
    if (current->provider_name.empty()) current->provider_name = "AssumeRole";
  }
  return current;
}

}  // namespace

MaybeCredentials profile_credentials(const SourceContext& ctx, const std::string& profile) {
  const std::string context = "Failed to load credentials for profile " + in_quotes(profile);
  // A shared file that could not be read fails every profile, before the profile is looked up.
  if (ctx.profiles.error) return fail(context, *ctx.profiles.error);
  std::vector<std::string> path;
  auto plan = plan_for(ctx.profiles.files, profile, path);
  if (!plan) return fail(context, plan.error());
  // No plan means the profile sets no credentials or does not exist, and the default chain goes
  // on.
  if (!*plan) return std::optional<Credentials>{};
  auto creds = run_plan(ctx, **plan);
  if (!creds) return fail(context, creds.error());
  return std::optional<Credentials>(std::move(*creds));
}

}  // namespace kel::aws::config_internal
