// Reading the XML answers of S3 and STS with pugixml: elements found by local name, so an
// answer with or without a namespace (some S3-compatible servers send none) reads the same.
#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace kel::aws::xml {

std::string_view local_name(const pugi::xml_node& node);
// The first child element called `name`, ignoring namespace prefixes; empty when none.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// The text of that child; none when the child is missing (an empty element gives "").
std::optional<std::string> child_text(const pugi::xml_node& node, std::string_view name);

// Parses `body` into `doc`; an unreadable answer is a "response error".
Result<void> parse(pugi::xml_document& doc, std::string_view body);
// The root element of a successful answer, whatever its name: answers are read by their member
// elements, since S3-compatible servers name the root differently (moto sends
// <CompleteMultipartUploadResponse> for <CompleteMultipartUploadResult>). Only an error document
// (<Error>, or <Error> inside <ErrorResponse>) at the root is refused, as the service error it
// describes.
Result<pugi::xml_node> answer_root(const pugi::xml_document& doc);

struct ErrorBody {
  std::string code;
  std::string message;
};

// The error an answer's body describes: <Error> at the root (S3) or inside <ErrorResponse>
// (STS). None when the body is not such a document.
std::optional<ErrorBody> parse_error_body(std::string_view body);

}  // namespace kel::aws::xml
