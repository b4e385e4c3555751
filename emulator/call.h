// One request being served by a region endpoint: what was asked (bucket, key,
// parameters, caller) and the helpers every operation answers with. Handlers of
// buckets, objects, multipart uploads and listings all work on a Call.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "faults.h"
#include "http_server.h"
#include "request_log.h"
#include "storage.h"
#include "util/digest.h"

namespace emu {

struct Call {
  Call(Store& s, const std::string& r, http::Request& q, http::Response& a) : store(s), region(r), req(q), res(a) {}

  Store& store;
  const std::string& region;
  http::Request& req;
  http::Response& res;

  ReceivedRequest received;
  std::string raw_query;
  std::string host;  // Host header without port, lower-case
  std::string bucket;
  std::string key;
  Caller caller;
  std::string request_id;
  bool body_read = false;
  // A keyError fault rule acting on this request.
  std::optional<FaultRule> key_fault;

  bool Has(std::string_view param) const { return FindParam(received.params, param) != nullptr; }
  std::string Param(std::string_view param) const {
    const std::string* v = FindParam(received.params, param);
    return v ? *v : std::string();
  }
  std::optional<std::string> Header(std::string_view lower_name) const {
    const std::string* v = received.Header(lower_name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  bool IsHead() const { return received.method == "HEAD"; }
};

enum class Need { Read, Write, Owner };

// The bucket when the caller may do what it needs there. The region rule applies
// unless any_region: a bucket is served only by the endpoint of its region.
rz::Result<std::shared_ptr<const BucketMeta>> Access(Call& call, Need need, bool any_region = false);

// Writes a refusal: status, and (except for HEAD) {"code","message","requestId"}.
void Fail(Call& call, const rz::Error& error);
// Fail for a request whose body nobody will read: the body is drained first so
// the connection stays usable.
void FailUnread(Call& call, const rz::Error& error);
void SendJson(Call& call, const nlohmann::json& body, int status = 200);
void SendEmpty(Call& call, int status = 200);

// Reads the whole (small) request body.
rz::Result<std::string> ReadSmallBody(Call& call, size_t limit = 16 << 20);
// Feeds the request body to receiver as it arrives; false when the stream broke
// or the receiver refused.
bool ReadBody(Call& call, const std::function<bool(const char*, size_t)>& receiver);
// Reads and drops a body nobody consumed, so the connection stays usable.
void DrainBody(Call& call);

// A request body as written to a data file.
struct StoredBody {
  bool complete = false;      // the whole body arrived
  bool write_failed = false;
  int64_t size = 0;
  rz::digest::Md5Sum md5{};
  uint32_t crc32 = 0;
};
// Streams the request body into staging with its MD5 and CRC-32.
StoredBody StoreBody(Call& call, Staging& staging);

// x-zev-meta-* headers (lower-case names after the prefix) and the plain object
// headers the service stores (Cache-Control, Content-Disposition, Content-Encoding, Expires).
std::map<std::string, std::string> UserMetaFromHeaders(const Call& call);
std::map<std::string, std::string> StoredHeadersFromRequest(const Call& call);

// Storage class from x-zev-storage-class, else the fallback; InvalidStorageClass for others.
rz::Result<std::string> StorageClassFromHeader(const Call& call, const std::string& fallback);
bool IsStorageClass(const std::string& text);
rz::Error CheckObjectKey(const std::string& key);
bool IsValidBucketName(const std::string& name);

// Parses "/bucket/key" (percent-encoded) of a copy source.
rz::Result<std::pair<std::string, std::string>> ParseCopySource(const std::string& header);
// The copy-source conditions x-zev-copy-source-if-match / -if-none-match
// (quotes allowed, "*" matching any) against the source's ETag: 412
// PreconditionFailed when one fails.
rz::Error CheckCopySourceConditions(const Call& call, const std::string& etag);
// Checks read access to the source and links the span of it that pick chooses
// (pick sees the source's metadata and may refuse).
rz::Result<std::pair<ObjectMeta, Linked>> LinkCopySource(
    Call& call, const std::pair<std::string, std::string>& source,
    const std::function<rz::Result<ByteSpan>(const ObjectMeta&)>& pick);

void HandleListBuckets(Call& call);
void HandleBucket(Call& call);   // every operation on a bucket without key
void HandleObject(Call& call);   // every operation on an object, multipart included
void HandleListObjects(Call& call);
void HandleMultiDelete(Call& call);
// Multipart operations, chosen by HandleObject.
void HandleInitiateUpload(Call& call);
void HandleUploadPart(Call& call);
void HandleCompleteUpload(Call& call);
void HandleAbortUpload(Call& call);

}  // namespace emu
