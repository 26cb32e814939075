// Reading and writing the text of "config.json": strict about the format, byte-exact on output.
#include <nlohmann/json.hpp>
#include <set>

#include "models/config.hpp"

namespace kel {

namespace {

using nlohmann::json;

struct Invalid {
  std::string why;
};

[[noreturn]] void invalid(std::string why) {
  throw Invalid{std::move(why)};
}

// Field readers: `present` is false when the key (or array slot) is missing.
std::string req_string(const json* v, const char* field) {
  if (v == nullptr) invalid(std::string("missing field `") + field + "`");
  if (!v->is_string()) invalid(std::string("`") + field + "` is not a string");
  return v->get<std::string>();
}

std::optional<std::string> opt_string(const json* v, const char* field) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(std::string("`") + field + "` is not a string");
  return v->get<std::string>();
}

std::optional<bool> opt_bool(const json* v, const char* field) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) invalid(std::string("`") + field + "` is not a boolean");
  return v->get<bool>();
}

const json& req_array(const json* v, const char* field) {
  if (v == nullptr) invalid(std::string("missing field `") + field + "`");
  if (!v->is_array()) invalid(std::string("`") + field + "` is not an array");
  return *v;
}

// A record is an object keyed by field name, or an array of its values in field order whose
// trailing optional values may be left out.
class Fields {
 public:
  Fields(const json& record, std::initializer_list<const char*> names, std::size_t required,
         const char* what) {
    if (record.is_object()) {
      for (const char* n : names) {
        auto it = record.find(n);
        values_.push_back(it == record.end() ? nullptr : &*it);
      }
    } else if (record.is_array()) {
      if (record.size() > names.size()) invalid(std::string("too many values in ") + what);
      if (record.size() < required) invalid(std::string("too few values in ") + what);
      for (std::size_t i = 0; i < names.size(); ++i) {
        values_.push_back(i < record.size() ? &record[i] : nullptr);
      }
    } else {
      invalid(std::string(what) + " is neither an object nor an array");
    }
  }
  const json* operator[](std::size_t i) const { return values_[i]; }

 private:
  std::vector<const json*> values_;
};

BucketConfig read_bucket(const json& j) {
  Fields f(
      j,
      {"name", "role_chain", "region", "description", "base_prefix", "endpoint_url", "path_style"},
      1, "a bucket");
  BucketConfig b;
  b.name = req_string(f[0], "name");
  if (const json* rc = f[1]) {
    if (!rc->is_array()) invalid("`role_chain` is not an array");
    for (const json& arn : *rc) {
      if (!arn.is_string()) invalid("a role ARN is not a string");
      b.role_chain.push_back(arn.get<std::string>());
    }
  }
  b.region = f[2] ? req_string(f[2], "region") : default_region();
  b.description = opt_string(f[3], "description");
  b.base_prefix = opt_string(f[4], "base_prefix");
  b.endpoint_url = opt_string(f[5], "endpoint_url");
  b.path_style = opt_bool(f[6], "path_style");
  return b;
}

ProfileConfig read_profile(const json& j) {
  Fields f(j, {"name", "buckets", "setup_script", "description"}, 2, "a profile");
  ProfileConfig p;
  p.name = req_string(f[0], "name");
  for (const json& b : req_array(f[1], "buckets")) p.buckets.push_back(read_bucket(b));
  p.setup_script = opt_string(f[2], "setup_script");
  p.description = opt_string(f[3], "description");
  return p;
}

void write_string(std::string& out, const std::string& s) {
  static const char* const kHex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Writes members one per line; `indent` is the indentation of the object's own braces.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int indent) : out_(out), indent_(indent) { out_ += '{'; }
  std::string& key(const char* k) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(static_cast<std::size_t>(indent_ + 2), ' ');
    write_string(out_, k);
    out_ += ": ";
    return out_;
  }
  void close() {
    if (!first_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent_), ' ');
    }
    out_ += '}';
  }
  int inner() const { return indent_ + 2; }

 private:
  std::string& out_;
  int indent_;
  bool first_ = true;
};

template <class T, class F>
void write_array(std::string& out, const std::vector<T>& items, int indent, F&& write_item) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out.append(static_cast<std::size_t>(indent + 2), ' ');
    write_item(items[i], indent + 2);
  }
  out += '\n';
  out.append(static_cast<std::size_t>(indent), ' ');
  out += ']';
}

void write_bucket(std::string& out, const BucketConfig& b, int indent) {
  ObjectWriter w(out, indent);
  write_string(w.key("name"), b.name);
  if (!b.role_chain.empty()) {
    write_array(w.key("role_chain"), b.role_chain, w.inner(),
                [&](const std::string& arn, int) { write_string(out, arn); });
  }
  write_string(w.key("region"), b.region);
  if (b.description) write_string(w.key("description"), *b.description);
  if (b.base_prefix) write_string(w.key("base_prefix"), *b.base_prefix);
  if (b.endpoint_url) write_string(w.key("endpoint_url"), *b.endpoint_url);
  if (b.path_style) w.key("path_style") += *b.path_style ? "true" : "false";
  w.close();
}

void write_profile(std::string& out, const ProfileConfig& p, int indent) {
  ObjectWriter w(out, indent);
  write_string(w.key("name"), p.name);
  write_array(w.key("buckets"), p.buckets, w.inner(),
              [&](const BucketConfig& b, int in) { write_bucket(out, b, in); });
  if (p.setup_script) write_string(w.key("setup_script"), *p.setup_script);
  if (p.description) write_string(w.key("description"), *p.description);
  w.close();
}

// Watches the keys of every open object and notes the first one seen twice in the same object.
struct DuplicateKeys : nlohmann::json_sax<json> {
  std::vector<std::set<std::string>> open_objects;
  bool found = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_objects.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open_objects.back().insert(k).second) found = true;
    return !found;  // one is enough
  }
  bool end_object() override {
    open_objects.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

std::string default_region() {
  return "eu-west-1";
}

std::string serialize_config(const AppConfig& config) {
  std::string out;
  ObjectWriter w(out, 0);
  write_array(w.key("profiles"), config.profiles, w.inner(),
              [&](const ProfileConfig& p, int in) { write_profile(out, p, in); });
  w.close();
  return out;
}

Result<AppConfig> parse_config(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("config.json starts with a byte-order mark");
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return fail(std::string("config.json is not valid JSON: ") + e.what());
  }
  // The JSON reader keeps the last of two equal keys; the format refuses them. A second,
  // event-only pass finds them: the reader's own per-value callback costs time that grows with
  // the square of the records.
  DuplicateKeys keys;
  json::sax_parse(text.begin(), text.end(), &keys);
  if (keys.found) return fail("config.json has a duplicate key");
  try {
    Fields f(root, {"profiles"}, 1, "the configuration");
    AppConfig config;
    for (const json& p : req_array(f[0], "profiles")) config.profiles.push_back(read_profile(p));
    return config;
  } catch (const Invalid& e) {
    return fail("config.json does not follow the format: " + e.why);
  }
}

}  // namespace kel
