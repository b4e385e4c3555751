// Object operations: put (streamed to disk, Content-Md5 checked), get with
// ranges and response-header overrides, head, delete and server-side copy.
#include <charconv>
#include <memory>

#include "call.h"
#include "errors.h"
#include "util/digest.h"

namespace emu {

namespace {

// A resolved span within the object. An empty object's whole range is {0, -1}, which GetObject
// treats as length zero.
struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n". Anything else (several
// ranges, bad syntax) is ignored and the whole object is sent, as S3 does.
std::optional<std::optional<ByteRange>> ParseRange(const std::string& header, int64_t size) {
  // Outer nullopt means unsatisfiable, and GetObject answers 416. An engaged but empty inner
  // optional means the header is ignored and the whole object is sent. A value is the range to
  // send.
  std::string_view text = header;
  if (!text.starts_with("bytes=") || text.find(',') != std::string_view::npos) return std::optional<ByteRange>();
  text.remove_prefix(6);
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::optional<ByteRange>();
  auto number = [](std::string_view s, int64_t& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Rejects empty text, trailing characters and negative numbers.
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size() && out >= 0;
  };
  int64_t a = 0;
  int64_t b = 0;
  std::string_view first = text.substr(0, dash);
  std::string_view last = text.substr(dash + 1);
  // Suffix form. On a 100-byte object, "bytes=-30" gives {70, 99}, "bytes=-500" is clipped to {0,
  // 99}, and "bytes=-0" is ignored.
  if (first.empty()) {
    if (!number(last, b) || b == 0) return std::optional<ByteRange>();
    // Any suffix of an empty object is unsatisfiable.
    if (size == 0) return std::nullopt;
    return std::optional<ByteRange>(ByteRange{std::max<int64_t>(0, size - b), size - 1});
  }
  if (!number(first, a)) return std::optional<ByteRange>();
  // An end below the start, as in "bytes=9-3", makes the header ignored rather than unsatisfiable.
  if (!last.empty() && (!number(last, b) || b < a)) return std::optional<ByteRange>();
  // On a 100-byte object, "bytes=100-" starts at or past the end and is refused with 416.
  if (a >= size) return std::nullopt;  // unsatisfiable
  // An open or oversized end is clipped: "bytes=90-500" on 100 bytes gives {90, 99}.
  if (last.empty() || b >= size) b = size - 1;
  return std::optional<ByteRange>(ByteRange{a, b});
}

// The CRC header goes out only when the metadata has a CRC-32 (MarkLegacy clears it). User
// metadata goes out with the x-zev-meta- prefix.
void SetObjectHeaders(Call& call, const ObjectMeta& meta) {
  auto& res = call.res;
  res.SetHeader("ETag", "\"" + meta.etag + "\"");
  res.SetHeader("Last-Modified", FormatHttpDate(meta.last_modified));
  res.SetHeader("x-zev-storage-class", meta.storage_class);
  if (meta.crc32) res.SetHeader("x-zev-content-crc32", std::to_string(*meta.crc32));
  res.SetHeader("Accept-Ranges", "bytes");
  for (const auto& [name, value] : meta.headers) res.SetHeader(name, value);
  for (const auto& [name, value] : meta.user_meta) res.SetHeader("x-zev-meta-" + name, value);
}

std::string ContentTypeOf(const ObjectMeta& meta) {
  return meta.content_type.empty() ? "application/octet-stream" : meta.content_type;
}

// Response-header overrides of a GET: responseContentType and its five siblings.
void ApplyOverrides(Call& call, std::string& content_type) {
  // Five overrides copy a query parameter verbatim into a header. Content-Type is handed back to
  // the caller instead, because GetObject sets it later, together with the body or the HEAD
  // length.
  static const std::pair<const char*, const char*> kOverrides[] = {
      {"responseContentDisposition", "Content-Disposition"}, {"responseContentLanguage", "Content-Language"},
      {"responseExpires", "Expires"}, {"responseCacheControl", "Cache-Control"},
      {"responseContentEncoding", "Content-Encoding"}};
  for (const auto& [param, header] : kOverrides) {
    if (!call.Has(param)) continue;
    call.res.SetHeader(header, call.Param(param));
  }
  if (call.Has("responseContentType")) content_type = call.Param("responseContentType");
}

void GetObject(Call& call, bool head) {
  auto bucket = Access(call, Need::Read);
  if (!bucket) return Fail(call, bucket.error());
  // The range is read against the metadata of the very version whose files get opened.
  ByteRange range;
  bool partial = false;
  bool unsatisfiable = false;
  // pick runs inside OpenObject under the store lock with the metadata of the very object being
  // opened. It records the range and returns the span whose extents OpenObject opens.
  auto opened = call.store.OpenObject(call.bucket, call.key, [&](const ObjectMeta& meta) {
    // An empty object gives {0, -1} here.
    range = ByteRange{0, meta.size - 1};
    if (head) return ByteSpan{};
    if (auto header = call.Header("range")) {
      auto parsed = ParseRange(*header, meta.size);
      if (!parsed) {
        unsatisfiable = true;
        return ByteSpan{};
      }
      if (*parsed) {
        range = **parsed;
        partial = true;
      }
    }
    return ByteSpan{range.first, range.last};
  });
  if (!opened) return Fail(call, opened.error());
  const ObjectMeta& meta = opened->meta;
  std::string content_type = ContentTypeOf(meta);
  if (unsatisfiable) {
    call.res.SetHeader("Content-Range", "bytes */" + std::to_string(meta.size));
    return Fail(call, Refusal(416, "InvalidRange", "The requested range is not satisfiable"));
  }
  SetObjectHeaders(call, meta);
  ApplyOverrides(call, content_type);
  // HEAD reports the full size and sends no body, whatever Range was given.
  if (head) {
    call.res.status = 200;
    call.res.SetHeader("Content-Type", content_type);
    call.res.SetHeader("Content-Length", std::to_string(meta.size));
    return;
  }
  call.res.status = partial ? 206 : 200;
  if (partial) {
    call.res.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                             "/" + std::to_string(meta.size));
  }
  // A range of {10, 19} gives length 10. An empty object gives 0 and is answered with an empty
  // body.
  int64_t length = range.last - range.first + 1;
  if (length <= 0) {
    call.res.SetContent("", content_type);
    return;
  }
  // The opened files move into a shared_ptr captured by the provider, so their descriptors live as
  // long as the provider does, after this function returns.
  auto data = std::make_shared<ObjectData>(std::move(opened->data));
  int64_t start = range.first;
  call.res.SetProvider(length, content_type, [data, start](int64_t offset, char* buffer, size_t size) {
    // Provider offsets count from the start of the range: offset 0 reads object byte range.first.
    return data->ReadAt(start + offset, buffer, size);
  });
}

// Streams the request body into a staged file and checks it against the request.
rz::Result<StoredBody> ReceiveBody(Call& call, Staging& staging) {
  StoredBody got = StoreBody(call, staging);
  if (got.write_failed) return std::unexpected(InternalError("cannot write the object data"));
  if (!got.complete) {
    return std::unexpected(Refusal(400, "IncompleteBody", "The request body ended before Content-Length"));
  }
  // After a complete read, the stored size must equal the declared Content-Length, compared as
  // decimal text.
  if (auto length = call.Header("content-length"); length && *length != std::to_string(got.size)) {
    return std::unexpected(Refusal(400, "IncompleteBody", "The body does not match Content-Length"));
  }
  if (auto given = call.Header("content-md5")) {
    // The Content-Md5 text must equal the base64 of the MD5 computed while storing.
    if (*given != rz::digest::Base64Encode(got.md5)) {
      return std::unexpected(
          Refusal(400, "BadDigest", "The Content-Md5 you specified did not match what we received"));
    }
  }
  return got;
}

// Run before the body is read, so a malformed digest is refused with nothing staged.
rz::Error CheckContentMd5Header(const Call& call) {
  auto given = call.Header("content-md5");
  std::string raw;
  if (given && (!rz::digest::Base64Decode(*given, raw) || raw.size() != 16)) {
    return Refusal(400, "InvalidDigest", "The Content-Md5 you specified is not valid");
  }
  return {};
}

void PutObject(Call& call, const BucketMeta& bucket) {
  auto storage_class = StorageClassFromHeader(call, bucket.storage_class);
  if (!storage_class) return Fail(call, storage_class.error());
  if (auto err = CheckContentMd5Header(call)) return Fail(call, err);
  auto staging = call.store.NewStaging();
  if (!staging) return Fail(call, staging.error());
  auto got = ReceiveBody(call, *staging);
  if (!got) return Fail(call, got.error());

  ObjectMeta meta;
  meta.key = call.key;
  meta.size = got->size;
  // A single-part object's ETag is the hex MD5 of its bytes, as for a body part.
  meta.etag = rz::digest::HexEncode(got->md5);
  meta.crc32 = got->crc32;
  meta.storage_class = *storage_class;
  meta.content_type = call.Header("content-type").value_or("");
  meta.headers = StoredHeadersFromRequest(call);
  meta.user_meta = UserMetaFromHeaders(call);
  // On success CommitObject renames the staged file into the bucket and marks the staging taken;
  // otherwise the Staging destructor removes it.
  auto committed = call.store.CommitObject(call.bucket, std::move(meta), *staging);
  if (!committed) return Fail(call, committed.error());
  call.res.SetHeader("ETag", "\"" + committed->etag + "\"");
  // Dereferenced without a check: PutObject always sets crc32 from the received body.
  call.res.SetHeader("x-zev-content-crc32", std::to_string(*committed->crc32));
  SendEmpty(call);
}

void CopyObject(Call& call, const BucketMeta& bucket) {
  DrainBody(call);
  auto source = ParseCopySource(*call.Header("x-zev-copy-source"));
  if (!source) return Fail(call, source.error());
  // Absent means copy. Only copy and replace are accepted.
  std::string directive = call.Header("x-zev-metadata-directive").value_or("copy");
  if (directive != "copy" && directive != "replace") {
    return Fail(call, InvalidArgument("x-zev-metadata-directive must be copy or replace"));
  }
  // Preconditions are checked against the very version that gets linked.
  auto linked = LinkCopySource(call, *source, [&](const ObjectMeta& src) -> rz::Result<ByteSpan> {
    if (rz::Error refused = CheckCopySourceConditions(call, src.etag)) return std::unexpected(refused);
    return ByteSpan{0, src.size - 1};
  });
  if (!linked) return Fail(call, linked.error());
  const ObjectMeta& src = linked->first;
  // Without a storage-class header, the copy keeps the source's class.
  auto storage_class = StorageClassFromHeader(call, src.storage_class);
  if (!storage_class) return Fail(call, storage_class.error());
  (void)bucket;

  // Starts from the source, so "copy" keeps its content type, stored headers, user metadata, ETag,
  // CRC-32 and size. "replace" takes the first three from the request. CommitObject supplies new
  // extents.
  ObjectMeta meta = src;
  meta.key = call.key;
  meta.storage_class = *storage_class;
  if (directive == "replace") {
    meta.content_type = call.Header("content-type").value_or("");
    meta.headers = StoredHeadersFromRequest(call);
    meta.user_meta = UserMetaFromHeaders(call);
  }
  auto committed = call.store.CommitObject(call.bucket, std::move(meta), linked->second);
  if (!committed) return Fail(call, committed.error());
  SendJson(call, {{"lastModified", FormatIso8601(committed->last_modified)}, {"eTag", committed->etag}});
}

}  // namespace

// Dispatch order matters. Reads and multipart operations do their own access checks. A PUT needs
// both uploadId and partNumber to be a part upload, and falls through to copy or put otherwise. A
// DELETE with uploadId aborts the upload instead of deleting the object.
void HandleObject(Call& call) {
  if (auto err = CheckObjectKey(call.key)) return FailUnread(call, err);
  const std::string& m = call.received.method;
  if (m == "GET" || m == "HEAD") return GetObject(call, m == "HEAD");
  if (m == "POST" && call.Has("uploads")) return HandleInitiateUpload(call);
  if (m == "POST" && call.Has("uploadId")) return HandleCompleteUpload(call);
  if (m == "PUT" && call.Has("uploadId") && call.Has("partNumber")) return HandleUploadPart(call);
  if (m == "DELETE" && call.Has("uploadId")) return HandleAbortUpload(call);

  auto bucket = Access(call, Need::Write);
  if (!bucket) return FailUnread(call, bucket.error());
  // A copy-source header turns a PUT into a copy, checked before a plain put.
  if (m == "PUT" && call.Header("x-zev-copy-source")) return CopyObject(call, **bucket);
  if (m == "PUT") return PutObject(call, **bucket);
  if (m == "DELETE") {
    DrainBody(call);
    auto err = call.store.DeleteObject(call.bucket, call.key);
    return err ? Fail(call, err) : SendEmpty(call);
  }
  // Any other method on an object gets 405.
  FailUnread(call, Refusal(405, "MethodNotAllowed", "The operation is not supported on an object"));
}

}  // namespace emu
