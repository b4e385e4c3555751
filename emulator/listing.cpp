// Object listing with prefix, delimiter, marker and paging, and the
// multi-object delete that goes with it.
#include <charconv>

#include "call.h"
#include "errors.h"
#include "util/digest.h"

namespace emu {

void HandleListObjects(Call& call) {
  // Read access is enough for listing. A refusal from Access is answered as it stands.
  auto bucket = Access(call, Need::Read);
  if (!bucket) return Fail(call, bucket.error());
  int max_keys = 1000;
  if (call.Has("maxKeys")) {
    std::string text = call.Param("maxKeys");
    int value = 0;
    // from_chars takes no leading '+' or space and must consume the whole text, so "12x", " 5",
    // "+5" and values beyond int range are refused. "-3" parses but then fails the value check.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < 0) {
      return Fail(call, InvalidArgument("maxKeys must be a whole number from 0 to 1000"));
    }
    // 0 asks for the service's default page, the most it gives.
    if (value > 0 && value < 1000) max_keys = value;
  }
  std::string prefix = call.Param("prefix");
  std::string delimiter = call.Param("delimiter");
  std::string marker = call.Param("marker");
  // The store does the filtering and paging, and its failure is passed on unchanged.
  auto page = call.store.List(call.bucket, prefix, delimiter, marker, max_keys);
  if (!page) return Fail(call, page.error());

  nlohmann::json contents = nlohmann::json::array();
  for (const auto& o : page->contents) {
    contents.push_back({{"key", o.key},
                        {"lastModified", FormatIso8601(o.last_modified)},
                        {"eTag", o.etag},
                        {"size", o.size},
                        {"storageClass", o.storage_class},
                        {"owner", {{"id", (*bucket)->owner}, {"displayName", (*bucket)->owner}}}});
  }
  nlohmann::json prefixes = nlohmann::json::array();
  for (const auto& p : page->common_prefixes) prefixes.push_back({{"prefix", p}});
  nlohmann::json body = {{"name", call.bucket},       {"prefix", prefix},          {"delimiter", delimiter},
                         {"marker", marker},          {"maxKeys", max_keys},       {"isTruncated", page->truncated},
                         {"contents", contents},      {"commonPrefixes", prefixes}};
  // nextMarker is present only when the store returned one, for the client to pass back as marker.
  if (!page->next_marker.empty()) body["nextMarker"] = page->next_marker;
  SendJson(call, body);
}

void HandleMultiDelete(Call& call) {
  auto bucket = Access(call, Need::Write);
  // No body byte has been read at this point, so this refusal goes through FailUnread, while the
  // later ones go through Fail.
  if (!bucket) return FailUnread(call, bucket.error());
  auto body = ReadSmallBody(call);
  if (!body) return Fail(call, body.error());
  // The digest is checked only when the header is present. The base64 MD5 of the whole body must
  // match the header text exactly.
  if (auto md5 = call.Header("content-md5"); md5 && rz::digest::Md5Base64(*body) != *md5) {
    return Fail(call, Refusal(400, "BadDigest", "The Content-Md5 you specified did not match what we received"));
  }
  // Parsing with exceptions off marks bad JSON as discarded instead of throwing.
  auto json = nlohmann::json::parse(*body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail(call, MalformedJson("The body is not a JSON object"));
  if (!json.contains("objects") || !json["objects"].is_array() || json["objects"].empty()) {
    return Fail(call, InvalidArgument("\"objects\" must list the keys to delete"));
  }
  if (json["objects"].size() > 1000) return Fail(call, InvalidArgument("At most 1000 keys can be deleted at once"));
  // Every entry is validated before any key is deleted, so one bad entry leaves the bucket
  // untouched.
  std::vector<std::string> keys;
  for (const auto& o : json["objects"]) {
    if (!o.is_object() || !o.contains("key") || !o["key"].is_string()) {
      return Fail(call, InvalidArgument("Every entry of \"objects\" needs a \"key\""));
    }
    keys.push_back(o["key"]);
  }
  nlohmann::json errors = nlohmann::json::array();
  for (const auto& key : keys) {
    // Keys under the fault rule's prefix report its code and message and are not deleted.
    if (call.key_fault && key.starts_with(call.key_fault->key_prefix)) {
      errors.push_back({{"key", key}, {"code", call.key_fault->code}, {"message", call.key_fault->message}});
      continue;
    }
    auto err = CheckObjectKey(key);
    // A key that fails CheckObjectKey is reported without reaching the store. A failure never
    // stops the remaining keys.
    if (!err) err = call.store.DeleteObject(call.bucket, key);
    if (err) errors.push_back({{"key", key}, {"code", err.code()}, {"message", err.message()}});
  }
  // Only failures are listed. When every key succeeded, the answer has no body.
  if (errors.empty()) return SendEmpty(call);
  SendJson(call, {{"errors", errors}});
}

}  // namespace emu
