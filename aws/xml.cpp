// pugixml helpers for the AWS answers.
#include "aws/xml.hpp"

#include "aws/errors.hpp"

namespace kel::aws::xml {

namespace {

// Long texts from a server are cut; they end up in error messages.
constexpr std::size_t kMaxErrorText = 1024;

std::string clip(std::string text) {
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  return text;
}

// The <Error> element of an error document rooted at `root`; empty when it is none.
pugi::xml_node error_element(pugi::xml_node root) {
  if (root && local_name(root) == "ErrorResponse") root = child(root, "Error");
  return root && local_name(root) == "Error" ? root : pugi::xml_node();
}

ErrorBody error_body(const pugi::xml_node& error) {
  return ErrorBody{clip(child_text(error, "Code").value_or("")),
                   clip(child_text(error, "Message").value_or(""))};
}

}  // namespace

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  }
  return {};
}

std::optional<std::string> child_text(const pugi::xml_node& node, std::string_view name) {
  pugi::xml_node c = child(node, name);
  if (!c) return std::nullopt;
  return std::string(c.text().get());
}

Result<void> parse(pugi::xml_document& doc, std::string_view body) {
  pugi::xml_parse_result r =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    return fail(client_error(ErrorKind::Response,
                             std::string("unreadable XML answer: ") + r.description()));
  }
  return {};
}

Result<pugi::xml_node> answer_root(const pugi::xml_document& doc) {
  pugi::xml_node node = doc.document_element();
  if (!node) return fail(client_error(ErrorKind::Response, "unexpected XML answer: no element"));
  // Only successful answers are parsed, so such a document came with a 2xx status.
  if (pugi::xml_node error = error_element(node)) {
    ErrorBody body = error_body(error);
    return fail(service_error(200, body.code, body.message));
  }
  return node;
}

std::optional<ErrorBody> parse_error_body(std::string_view body) {
  if (body.find("Error") == std::string_view::npos) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  pugi::xml_node error = error_element(doc.document_element());
  if (!error) return std::nullopt;
  return error_body(error);
}

}  // namespace kel::aws::xml
