/*
 * Reduces a slash-separated path to its last element, the local file name the download check gives
 * a file fetched by URL.
 */
#include "probe/url.h"

namespace rz::probe {

std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace rz::probe
