/*
 * Reformats JSON for display in one pass over its characters, and builds quoted JSON string
 * literals. IndentJson keeps a nesting depth and holds back the line break after an opening
 * bracket, so an empty container stays on one line. String tokens are copied whole, so their
 * contents never trigger formatting.
 */
#include "commands/moxapi/json_indent.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace rz::commands {


namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string IndentJson(std::string_view json) {
  std::string out;
  out.reserve(json.size() * 2);
  int depth = 0;
  bool opened = false;  // the last token opened a container
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (IsSpace(c)) continue;
    // For "{}", the '{' sets opened and raises depth to 1. The '}' then lowers the depth and is
    // appended directly, giving {}.
    if (opened) {
      opened = false;
      if (c == '}' || c == ']') {
        --depth;
        out += c;
        continue;
      }
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        opened = true;
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '"': {
        // Copied byte for byte, escapes included.
        size_t end = i + 1;
        while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        // Skipping an escape's two bytes can step past the last byte; the clamp keeps the copy
        // inside the text.
        end = std::min(end, json.size() - 1);
        out.append(json.substr(i, end - i + 1));
        i = end;
        break;
      }
      default:
        out += c;
    }
  }
  return out;
}

std::string QuoteJson(std::string_view text) {
  const std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(quoted.size());
  // These bytes can only stand for themselves inside the literal.
  for (char c : quoted) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

}  // namespace rz::commands
