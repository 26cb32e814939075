// Reading and writing the text of "config.json": strict about the format, byte-exact on output.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cassert>

#include "models/config.hpp"
#include "platform/memory.hpp"

namespace kel {

static_assert(kConfigTextPadding >= simdjson::SIMDJSON_PADDING);

namespace {

using simdjson::dom::element;

struct Invalid {
  std::string why;
};

[[noreturn]] void invalid(std::string why) {
  throw Invalid{std::move(why)};
}

// A value of a record, or none where its key (or array slot) is missing.
using Slot = std::optional<element>;

std::string req_string(const Slot& v, const char* field) {
  if (!v) invalid(std::string("missing field `") + field + "`");
  std::string_view s;
  if (v->get(s) != simdjson::SUCCESS) invalid(std::string("`") + field + "` is not a string");
  return std::string(s);
}

std::optional<std::string> opt_string(const Slot& v, const char* field) {
  if (!v || v->is_null()) return std::nullopt;
  return req_string(v, field);
}

std::optional<bool> opt_bool(const Slot& v, const char* field) {
  if (!v || v->is_null()) return std::nullopt;
  bool b = false;
  if (v->get(b) != simdjson::SUCCESS) invalid(std::string("`") + field + "` is not a boolean");
  return b;
}

simdjson::dom::array req_array(const Slot& v, const char* field) {
  if (!v) invalid(std::string("missing field `") + field + "`");
  simdjson::dom::array a;
  if (v->get(a) != simdjson::SUCCESS) invalid(std::string("`") + field + "` is not an array");
  return a;
}

// A record is an object keyed by field name, or an array of its values in field order whose
// trailing optional values may be left out.
class Fields {
 public:
  Fields(element record, std::initializer_list<const char*> names, std::size_t required,
         const char* what) {
    assert(names.size() <= values_.size());
    simdjson::dom::object object;
    simdjson::dom::array array;
    if (record.get(object) == simdjson::SUCCESS) {
      // Keys are unique by now, so each field takes at most one member.
      for (auto [key, value] : object) {
        std::size_t i = 0;
        for (const char* n : names) {
          if (key == n) {
            values_[i] = value;
            break;
          }
          ++i;
        }
      }
    } else if (record.get(array) == simdjson::SUCCESS) {
      std::size_t count = 0;
      for (element value : array) {
        if (count == names.size()) invalid(std::string("too many values in ") + what);
        values_[count++] = value;
      }
      if (count < required) invalid(std::string("too few values in ") + what);
    } else {
      invalid(std::string(what) + " is neither an object nor an array");
    }
  }
  const Slot& operator[](std::size_t i) const { return values_[i]; }

 private:
  std::array<Slot, 7> values_;  // the most fields a record has
};

BucketConfig read_bucket(element j) {
  Fields f(
      j,
      {"name", "role_chain", "region", "description", "base_prefix", "endpoint_url", "path_style"},
      1, "a bucket");
  BucketConfig b;
  b.name = req_string(f[0], "name");
  if (const Slot& rc = f[1]) {
    simdjson::dom::array arns;
    if (rc->get(arns) != simdjson::SUCCESS) invalid("`role_chain` is not an array");
    for (element arn : arns) {
      std::string_view s;
      if (arn.get(s) != simdjson::SUCCESS) invalid("a role ARN is not a string");
      b.role_chain.emplace_back(s);
    }
  }
  b.region = f[2] ? req_string(f[2], "region") : default_region();
  b.description = opt_string(f[3], "description");
  b.base_prefix = opt_string(f[4], "base_prefix");
  b.endpoint_url = opt_string(f[5], "endpoint_url");
  b.path_style = opt_bool(f[6], "path_style");
  return b;
}

constexpr std::size_t kReserveBuckets = 1 << 20;

ProfileConfig read_profile(element j) {
  Fields f(j, {"name", "buckets", "setup_script", "description"}, 2, "a profile");
  ProfileConfig p;
  p.name = req_string(f[0], "name");
  simdjson::dom::array buckets = req_array(f[1], "buckets");
  // Room for every record at once spares the copies of a growing list; the reader's count is
  // taken only up to a bound, since the records are yet to be checked.
  p.buckets.reserve(std::min<std::size_t>(buckets.size(), kReserveBuckets));
  platform::advise_huge_pages(p.buckets.data(), p.buckets.capacity() * sizeof(BucketConfig));
  for (element b : buckets) p.buckets.push_back(read_bucket(b));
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

bool is_container(element e) {
  auto t = e.type();
  return t == simdjson::dom::element_type::OBJECT || t == simdjson::dom::element_type::ARRAY;
}

// Whether a key of one object comes twice. Records have a handful of keys, compared pair by
// pair; an object of many keys is sorted first.
bool repeats(std::vector<std::string_view>& keys) {
  if (keys.size() <= 16) {
    for (std::size_t i = 1; i < keys.size(); ++i) {
      for (std::size_t k = 0; k < i; ++k) {
        if (keys[i] == keys[k]) return true;
      }
    }
    return false;
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The JSON reader keeps every member, equal keys too; the format refuses them in any object,
// however deep, skipped values included. The walk keeps its own list of the containers still
// to look into, so that nesting never deepens the call stack.
bool has_duplicate_key(element root) {
  std::vector<element> pending;
  if (is_container(root)) pending.push_back(root);
  std::vector<std::string_view> keys;
  while (!pending.empty()) {
    element e = pending.back();
    pending.pop_back();
    simdjson::dom::object object;
    simdjson::dom::array array;
    if (e.get(object) == simdjson::SUCCESS) {
      keys.clear();
      for (auto [key, value] : object) {
        keys.push_back(key);
        if (is_container(value)) pending.push_back(value);
      }
      if (repeats(keys)) return true;
    } else if (e.get(array) == simdjson::SUCCESS) {
      for (element value : array) {
        if (is_container(value)) pending.push_back(value);
      }
    }
  }
  return false;
}

// The document of the text, in `parser`. `copy`: the text lacks the spare bytes the JSON reader
// reads past its end, and is copied.
Result<element> parse_document(simdjson::dom::parser& parser, std::string_view text, bool copy) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("config.json starts with a byte-order mark");
  element root;
  if (auto error = parser.parse(text.data(), text.size(), copy).get(root);
      error != simdjson::SUCCESS) {
    return fail(std::string("config.json is not valid JSON: ") + simdjson::error_message(error));
  }
  return root;
}

Result<AppConfig> read_document(element root) {
  if (has_duplicate_key(root)) return fail("config.json has a duplicate key");
  try {
    Fields f(root, {"profiles"}, 1, "the configuration");
    AppConfig config;
    for (element p : req_array(f[0], "profiles")) config.profiles.push_back(read_profile(p));
    return config;
  } catch (const Invalid& e) {
    return fail("config.json does not follow the format: " + e.why);
  }
}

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
  simdjson::dom::parser parser;
  auto root = parse_document(parser, text, true);
  if (!root) return fail(root.error());
  return read_document(*root);
}

Result<AppConfig> parse_config_in_place(std::string text) {
  simdjson::dom::parser parser;
  auto root = parse_document(parser, text, text.capacity() - text.size() < kConfigTextPadding);
  // The document holds copies of its strings: the text can go before the records are made.
  std::string().swap(text);
  if (!root) return fail(root.error());
  return read_document(*root);
}

}  // namespace kel
