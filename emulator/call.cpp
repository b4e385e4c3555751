/*
 * Shared machinery for the operation handlers: bucket access decisions (existence, region, owner,
 * canned ACL, then stored grants), refusals and JSON answers, and body reading. ReadBody may
 * consume a body only once; it sets body_read, after which further reads fail and DrainBody does
 * nothing. StoreBody streams an upload into staging while a BackgroundMd5 thread hashes the same
 * chunk, and CRC-32 and the write run on the calling thread. The file also validates names,
 * storage classes and copy-source headers, and links a copy source after checking read access to
 * it.
 */
#include "call.h"

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "errors.h"

namespace emu {

namespace {

// Owner rights never come from grants. public-read-write allows read and write, and public-read
// allows read only. Stored grants are consulted only when the canned ACL did not already allow.
// Example: a grant of LIST to "*" lets an anonymous caller read.
bool Allows(const BucketMeta& b, const std::string& caller, Need need) {
  if (need == Need::Owner) return false;
  if (b.canned_acl == "public-read-write") return true;
  if (b.canned_acl == "public-read" && need == Need::Read) return true;
  if (!b.acl_grants.is_array()) return false;
  for (const auto& grant : b.acl_grants) {
    bool grantee = false;
    for (const auto& g : grant.value("grantee", nlohmann::json::array())) {
      std::string id = g.value("id", "");
      // The non-empty check keeps an anonymous caller (passed as "") from matching a grantee whose
      // id is empty.
      grantee = grantee || id == "*" || (!caller.empty() && id == caller);
    }
    if (!grantee) continue;
    for (const auto& p : grant.value("permission", nlohmann::json::array())) {
      if (!p.is_string()) continue;
      std::string perm = p.get<std::string>();
      if (perm == "FULL_CONTROL") return true;
      if (need == Need::Read && (perm == "READ" || perm == "LIST" || perm == "GetObject")) return true;
      if (need == Need::Write && (perm == "WRITE" || perm == "PutObject" || perm == "DeleteObject")) return true;
    }
  }
  return false;
}

// MD5 of a stream on a helper thread: a piece is handed over, the caller does its
// own work on the same bytes meanwhile, then waits before the bytes go away.
// MD5 and the data file writes are the two big costs of an upload; this lets
// them overlap.
class BackgroundMd5 {
 public:
  // thread_ is declared last, so the mutex, condition and flags are constructed before Run can use
  // them.
  explicit BackgroundMd5(rz::digest::Md5& md5) : md5_(md5), thread_([this] { Run(); }) {}
  // Callers must Wait for their last piece before destruction: once stop_ is set, Run returns
  // without hashing a pending piece.
  ~BackgroundMd5() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Only a pointer is handed over; the bytes must stay valid until Wait returns. One piece is in
  // flight at a time, which keeps the MD5 input in order.
  void Begin(const char* data, size_t size) {
    {
      std::lock_guard lock(mu_);
      data_ = data;
      size_ = size;
      busy_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !busy_; });
  }

 private:
  // The lock is released during Update, so Begin and Wait never block on hashing itself; clearing
  // busy_ and notifying wakes Wait.
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      changed_.wait(lock, [&] { return busy_ || stop_; });
      if (stop_) return;
      lock.unlock();
      md5_.Update(data_, size_);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  rz::digest::Md5& md5_;
  std::mutex mu_;
  std::condition_variable changed_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Compact output; the replace handler substitutes invalid UTF-8 with U+FFFD instead of throwing,
// so keys or names in messages cannot break the answer.
std::string Dump(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Checks run in order: existence (404), then region (400 IncorrectEndpoint), then rights (403). A
// signed caller whose key equals the owner passes for every need.
rz::Result<std::shared_ptr<const BucketMeta>> Access(Call& call, Need need, bool any_region) {
  auto bucket = call.store.Bucket(call.bucket);
  if (!bucket) return std::unexpected(NoSuchBucket(call.bucket));
  if (!any_region && bucket->region != call.region) {
    return std::unexpected(Refusal(400, "IncorrectEndpoint",
                                   "The bucket " + bucket->name + " is in region " + bucket->region +
                                       "; send this request to the endpoint of region " + bucket->region));
  }
  if (!call.caller.anonymous && call.caller.access_key == bucket->owner) return bucket;
  if (Allows(*bucket, call.caller.anonymous ? "" : call.caller.access_key, need)) return bucket;
  return std::unexpected(AccessDenied("Access to bucket " + bucket->name + " is denied"));
}

// Non-service errors become 500 InternalError with the error's text as message. HEAD answers get
// the status without a body.
void Fail(Call& call, const rz::Error& error) {
  int status = error.IsService() ? error.status() : 500;
  call.res.status = status;
  if (call.IsHead()) return;
  nlohmann::json body = {{"code", error.IsService() ? error.code() : std::string("InternalError")},
                         {"message", error.IsService() ? error.message() : error.text()},
                         {"requestId", call.request_id}};
  call.res.SetContent(Dump(body), "application/json; charset=utf-8");
}

void FailUnread(Call& call, const rz::Error& error) {
  DrainBody(call);
  Fail(call, error);
}

void SendJson(Call& call, const nlohmann::json& body, int status) {
  call.res.status = status;
  call.res.SetContent(Dump(body), "application/json; charset=utf-8");
}

void SendEmpty(Call& call, int status) {
  call.res.status = status;
  call.res.SetHeader("Content-Length", "0");
}

// body_read is set before reading, so a second call fails even if the first broke midway. Bytes
// are counted into the stats before the receiver sees them.
bool ReadBody(Call& call, const std::function<bool(const char*, size_t)>& receiver) {
  if (call.body_read) return false;
  call.body_read = true;
  return call.req.ReadBody([&](const char* data, size_t size) {
    CurrentStats().bytes_in += static_cast<int64_t>(size);
    return receiver(data, size);
  });
}

// The receiver keeps accepting past the limit, so the whole body is consumed but not kept.
// Example: a 20 MiB body under the 16 MiB default is read to its end and then answered
// EntityTooLarge. An early end is reported before an oversize.
rz::Result<std::string> ReadSmallBody(Call& call, size_t limit) {
  std::string body;
  bool too_large = false;
  bool ok = ReadBody(call, [&](const char* data, size_t size) {
    if (body.size() + size > limit) {
      too_large = true;
    } else {
      body.append(data, size);
    }
    return true;
  });
  if (!ok) return std::unexpected(Refusal(400, "IncompleteBody", "The request body ended early"));
  if (too_large) return std::unexpected(Refusal(400, "EntityTooLarge", "The request body is too large"));
  return body;
}

void DrainBody(Call& call) {
  // A client that still waits for "100 Continue" need not send its body at all;
  // the server closes that connection after the answer instead.
  if (call.body_read || call.req.AwaitsContinue()) return;
  ReadBody(call, [](const char*, size_t) { return true; });
}

// The first MiB is hashed inline; after that the helper continues on the same Md5 object. Each
// chunk is waited for before returning, so its bytes are still valid for the helper. A failed
// write stops the read and leaves complete false.
StoredBody StoreBody(Call& call, Staging& staging) {
  // Small bodies are not worth a thread.
  constexpr size_t kHelperFrom = 1 << 20;
  StoredBody got;
  rz::digest::Md5 md5;
  std::optional<BackgroundMd5> helper;
  got.complete = ReadBody(call, [&](const char* data, size_t size) {
    // got.size counts earlier chunks only: with 64 KiB chunks, the 17th (got.size = 1 MiB) is the
    // first handed to the helper.
    if (!helper && got.size >= static_cast<int64_t>(kHelperFrom)) helper.emplace(md5);
    if (helper) {
      helper->Begin(data, size);
    } else {
      md5.Update(data, size);
    }
    got.crc32 = rz::digest::Crc32Bytes(data, size, got.crc32);
    got.size += static_cast<int64_t>(size);
    got.write_failed = !staging.Append(data, size);
    if (helper) helper->Wait();
    return !got.write_failed;
  });
  // Joining the helper thread before Finish ensures nothing else touches md5 while it is
  // finalised.
  helper.reset();
  got.md5 = md5.Finish();
  return got;
}

std::map<std::string, std::string> UserMetaFromHeaders(const Call& call) {
  std::map<std::string, std::string> meta;
  for (const auto& [name, value] : call.received.headers) {
    std::string lower = ToLower(name);
    // 11 is the length of "x-zev-meta-". A header with nothing after the prefix is skipped. Names
    // are lower-cased, so when two headers differ only in case, the later one wins.
    if (lower.starts_with("x-zev-meta-") && lower.size() > 11) meta[lower.substr(11)] = value;
  }
  return meta;
}

std::map<std::string, std::string> StoredHeadersFromRequest(const Call& call) {
  std::map<std::string, std::string> headers;
  for (const char* name : {"Cache-Control", "Content-Disposition", "Content-Encoding", "Expires"}) {
    // Looked up by lower-case name but stored under the capitalisation listed; empty values are
    // dropped.
    if (auto v = call.Header(ToLower(name)); v && !v->empty()) headers[name] = *v;
  }
  return headers;
}

bool IsStorageClass(const std::string& text) {
  return text == "STANDARD" || text == "STANDARD_IA" || text == "COLD";
}

rz::Result<std::string> StorageClassFromHeader(const Call& call, const std::string& fallback) {
  auto v = call.Header("x-zev-storage-class");
  // Only an absent header falls back; a present but empty one is refused as invalid.
  if (!v) return fallback;
  if (!IsStorageClass(*v)) {
    return std::unexpected(Refusal(400, "InvalidStorageClass", "The storage class " + *v + " is not valid"));
  }
  return *v;
}

rz::Error CheckObjectKey(const std::string& key) {
  // The 1024 limit is in bytes, not characters; an embedded NUL is refused even though it is valid
  // UTF-8.
  if (key.empty() || key.size() > 1024 || !IsValidUtf8(key) || key.find('\0') != std::string::npos) {
    return Refusal(400, "InvalidObjectName", "Object keys are 1 to 1024 bytes of UTF-8");
  }
  return {};
}

bool IsValidBucketName(const std::string& name) {
  // Allows 3 to 63 characters with letters or digits at both ends; doubled hyphens pass. Example:
  // "ab" fails, "a-b" passes.
  static const std::regex kName("[a-z0-9][a-z0-9-]{1,61}[a-z0-9]");
  return std::regex_match(name, kName);
}

namespace {

bool EtagMatches(const std::string& condition, const std::string& etag) {
  std::string c = condition;
  while (!c.empty() && c.front() == '"') c.erase(c.begin());
  while (!c.empty() && c.back() == '"') c.pop_back();
  return c == "*" || c == etag;
}

}  // namespace

rz::Error CheckCopySourceConditions(const Call& call, const std::string& etag) {
  // if-match is checked first, so when both headers fail, its refusal is the one answered. Absent
  // headers impose nothing.
  if (auto c = call.Header("x-zev-copy-source-if-match"); c && !EtagMatches(*c, etag)) {
    return Refusal(412, "PreconditionFailed", "The source ETag does not match");
  }
  if (auto c = call.Header("x-zev-copy-source-if-none-match"); c && EtagMatches(*c, etag)) {
    return Refusal(412, "PreconditionFailed", "The source ETag matches");
  }
  return {};
}

rz::Result<std::pair<std::string, std::string>> ParseCopySource(const std::string& header) {
  // Decoding happens before the split, so an encoded %2F counts as the separator. Example:
  // "/b/a/c" gives ("b", "a/c"), while "/b/" is refused for its empty key.
  auto decoded = PercentDecode(header);
  if (!decoded || decoded->size() < 4 || decoded->front() != '/') {
    return std::unexpected(InvalidArgument("x-zev-copy-source must be /bucket/key"));
  }
  size_t slash = decoded->find('/', 1);
  if (slash == std::string::npos || slash + 1 == decoded->size()) {
    return std::unexpected(InvalidArgument("x-zev-copy-source must be /bucket/key"));
  }
  return std::make_pair(decoded->substr(1, slash - 1), decoded->substr(slash + 1));
}

rz::Result<std::pair<ObjectMeta, Linked>> LinkCopySource(
    Call& call, const std::pair<std::string, std::string>& source,
    const std::function<rz::Result<ByteSpan>(const ObjectMeta&)>& pick) {
  // The source may live in any region; reading it needs read access.
  Call source_call{call.store, call.region, call.req, call.res};
  source_call.bucket = source.first;
  source_call.caller = call.caller;
  auto source_bucket = Access(source_call, Need::Read, true);
  if (!source_bucket) return std::unexpected(source_bucket.error());
  return call.store.LinkObject(source.first, source.second, pick);
}

}  // namespace emu
