// The STS answers (AssumeRole and AssumeRoleWithWebIdentity) and the ISO 8601 times they carry:
// an expiration read from an answer stands in the year its text names, never wrapped.
#include <pugixml.hpp>
#include <string>

#include "aws/sts_client.hpp"
#include "aws/time_format.hpp"
#include "aws/xml.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace kel::aws;

namespace {

// The <Expiration> text of the answer's credentials, found the way the reader finds it.
std::optional<std::string> expiration_text(std::string_view body, std::string_view action) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  pugi::xml_node result = xml::child(doc.document_element(), std::string(action) + "Result");
  return xml::child_text(xml::child(result, "Credentials"), "Expiration");
}

void check_year(std::string_view text, std::optional<TimePoint> parsed) {
  // With a "Z" zone the year of the time is the year written; an offset may cross a new year.
  if (!parsed || !text.ends_with('Z')) return;
  auto year = kel::fuzz::year_digits(text, 0);
  if (year) KEL_FUZZ_CHECK(kel::fuzz::year_of(*parsed) == *year);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = kel::fuzz::as_text(data, size);
  for (std::string_view action : {"AssumeRole", "AssumeRoleWithWebIdentity"}) {
    auto creds = sts::parse_credentials_answer(body, action, "fuzz");
    if (!creds || !creds->expiration) continue;
    if (auto text = expiration_text(body, action)) check_year(*text, creds->expiration);
  }
  if (size <= 64) check_year(body, parse_iso8601(body));
  (void)xml::parse_error_body(body);
  return 0;
}
