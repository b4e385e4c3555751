/*
 * Holds the bucket-path checks, JSON file reading and error conversion that the
 * bucket-configuration commands share. A path must pass checkMoxPath and then split into a
 * non-empty bucket and an empty key. A file must exist and parse as JSON, yet its bytes are
 * returned as read.
 */
#include "commands/moxapi/ops.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "commands/abnormal_exit.h"
#include "conf/ini.h"
#include "service/mox_path.h"
#include "util/fs.h"

namespace rz::commands {

using namespace rz::service;

namespace {

// The JSON parser's own account of a syntax error, without its internal tag.
std::string syntaxErrorText(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Outcome<std::string> checkBucketPath(std::string_view path, std::string_view emptyCode) {
  if (auto checked = checkMoxPath(path); !checked) return std::unexpected(checked.error());
  MoxBucketKey split = splitMoxBucketKey(path);
  if (split.bucket.empty()) return std::unexpected(failureOf(emptyCode));
  if (!split.key.empty()) return std::unexpected(failureOf(moxcliBucketNameContainObjectName));
  return std::move(split.bucket);
}

Outcome<std::string> bucketOf(std::string_view path, std::string_view emptyCode) {
  auto bucket = checkBucketPath(path, emptyCode);
  // Keeps only the code, so the user sees that code's suggestion without the path check's message.
  if (!bucket) return std::unexpected(failureOf(bucket.error().code));
  return bucket;
}

Outcome<std::string> readJsonFile(const std::string& path) {
  if (!util::DoesPathExist(path)) return std::unexpected(failureOf(ClientLocalFileNotExist));
  auto read = conf::ini::ReadWholeFile(path);
  if (!read) return std::unexpected(failureOf(read.error()));
  try {
    // Parsed only to check the syntax; the result is discarded.
    const nlohmann::json syntax_only = nlohmann::json::parse(*read);
    (void)syntax_only;
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(failureOf(Error::Message(syntaxErrorText(e))));
  }
  return std::move(*read);
}

Outcome<> calledOk(Error err) {
  if (err) return std::unexpected(failureOf(std::move(err)));
  return {};
}

}  // namespace rz::commands
