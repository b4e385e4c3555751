/*
 * Header lookups scan the arrival-ordered list in raw_. Only the first value of each name is
 * returned, matched case-insensitively.
 */
#include "sdk/http/response.h"

#include "sdk/http/uri.h"

namespace rz::sdk::http {

std::string Response::GetHeader(std::string_view name) const {
  for (const auto& [key, value] : raw_.header)
    if (EqualFold(key, name)) return value;
  return {};
}

std::map<std::string, std::string> Response::GetHeaders() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : raw_.header) out.emplace(key, value);  // emplace keeps the first
  return out;
}

}  // namespace rz::sdk::http
