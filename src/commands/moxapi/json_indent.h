// JSON text as the bucket-configuration commands show it: a valid document
// re-indented without touching its tokens (member order, number forms and
// string escapes stay as written), and texts quoted the way records are written.
#pragma once

#include <string>
#include <string_view>

namespace rz::commands {

// One member or element per line, two spaces per level, ": " after a key,
// empty containers kept as {} and []; no line break after the last token.
// REQUIRES: json is a valid JSON document.
std::string IndentJson(std::string_view json);

// A JSON string literal for text, with "<", ">" and "&" escaped as the record
// writer does.
std::string QuoteJson(std::string_view text);

}  // namespace rz::commands
