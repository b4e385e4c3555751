// Multipart uploads: initiate, upload a part (from the body or copied from a
// range of another object), complete with the ordered part list, abort.
#include <zlib.h>

#include <charconv>

#include "call.h"
#include "errors.h"
#include "util/digest.h"

namespace emu {

namespace {

// Upper bound shared by ParsePartNumber, for a single part number, and by HandleCompleteUpload,
// for both each listed number and the length of the list.
constexpr int kMaxParts = 10000;

// Accepts only a whole decimal string from 1 to kMaxParts. "7" gives 7, while "", "0", "10001" and
// "3a" give nullopt. from_chars stops at the first non-digit, so the end-pointer check is what
// rejects trailing text.
std::optional<int> ParsePartNumber(const std::string& text) {
  int n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n < 1 || n > kMaxParts) {
    return std::nullopt;
  }
  return n;
}

// Removes every leading and trailing double quote, so a client's "\"abc\"" and a bare "abc" both
// compare equal to a stored ETag, which is kept without quotes.
std::string StripQuotes(std::string text) {
  while (!text.empty() && text.front() == '"') text.erase(text.begin());
  while (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

// "bytes=a-b", both inclusive and inside the source.
std::optional<std::pair<int64_t, int64_t>> ParseSourceRange(const std::string& text, int64_t size) {
  std::string_view s = text;
  if (!s.starts_with("bytes=")) return std::nullopt;
  s.remove_prefix(6);
  size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  int64_t a = 0;
  int64_t b = 0;
  auto first = s.substr(0, dash);
  auto last = s.substr(dash + 1);
  auto r1 = std::from_chars(first.data(), first.data() + first.size(), a);
  auto r2 = std::from_chars(last.data(), last.data() + last.size(), b);
  // With a 100-byte source, "bytes=0-99" passes and "bytes=0-100" fails, because b must be below
  // size. The suffix form "bytes=-5" fails because the first number is empty.
  if (first.empty() || last.empty() || r1.ec != std::errc() || r2.ec != std::errc() ||
      r1.ptr != first.data() + first.size() || r2.ptr != last.data() + last.size() || a < 0 || b < a || b >= size) {
    return std::nullopt;
  }
  return std::make_pair(a, b);
}

// A copied part links the source's files instead of copying bytes. Its ETag is
// derived from the source's ETag and the range rather than hashed from the
// bytes: it names the same content just as well and costs nothing.
void CopyPart(Call& call, int number) {
  DrainBody(call);
  // Dereferences the header without a check: HandleUploadPart calls CopyPart only when
  // x-zev-copy-source is present.
  auto source = ParseCopySource(*call.Header("x-zev-copy-source"));
  if (!source) return Fail(call, source.error());
  ByteSpan span;
  // The lambda gets the source's metadata. span is captured by reference, so the range it settles
  // on is still at hand for the ETag after LinkCopySource returns.
  auto linked = LinkCopySource(call, *source, [&](const ObjectMeta& src) -> rz::Result<ByteSpan> {
    // Defaults to the whole source. A 100-byte source gives {0, 99}.
    span = ByteSpan{0, src.size - 1};
    if (auto range = call.Header("x-zev-copy-source-range")) {
      auto parsed = ParseSourceRange(*range, src.size);
      if (!parsed) {
        return std::unexpected(InvalidArgument("The copy source range " + *range + " is not valid for the source"));
      }
      span = ByteSpan{parsed->first, parsed->second};
    }
    // A part copy names the source version it belongs to, so parts of two
    // versions never meet in one upload.
    if (rz::Error refused = CheckCopySourceConditions(call, src.etag)) return std::unexpected(refused);
    return span;
  });
  if (!linked) return Fail(call, linked.error());
  // LinkObject keeps a CRC only for slices that cover a whole source extent. Partial slices get
  // theirs computed here, because Linked::Crc32 needs the value of every slice.
  if (!linked->second.ComputeMissingCrcs()) return Fail(call, InternalError("cannot read the part data"));

  PartMeta part;
  part.number = number;
  part.size = linked->second.size();
  // Example: copying bytes 0-99 of a source whose ETag is E gives Md5Hex("E bytes=0-99"), which is
  // hex like a body part's ETag, so completion can decode it the same way.
  part.etag = rz::digest::Md5Hex(linked->first.etag + " bytes=" + std::to_string(span.first) + "-" +
                                 std::to_string(span.last));
  part.crc32 = linked->second.Crc32();
  // The upload id is checked again under the store lock, so an upload aborted after the lookup in
  // HandleUploadPart fails here instead.
  auto committed = call.store.CommitPart(call.bucket, call.key, call.Param("uploadId"), part, linked->second);
  if (!committed) return Fail(call, committed.error());
  // A copied part answers with a JSON body, while a body upload answers with an ETag header and no
  // body.
  SendJson(call, {{"lastModified", FormatIso8601(committed->last_modified)}, {"eTag", committed->etag}});
}

}  // namespace

void HandleInitiateUpload(Call& call) {
  DrainBody(call);
  auto bucket = Access(call, Need::Write);
  if (!bucket) return Fail(call, bucket.error());
  // The bucket's storage class is passed as the fallback for a request that names none.
  auto storage_class = StorageClassFromHeader(call, (*bucket)->storage_class);
  if (!storage_class) return Fail(call, storage_class.error());
  // proto carries the metadata the finished object inherits. HandleCompleteUpload starts from it
  // and fills in the size, ETag and CRC-32 of the joined parts.
  ObjectMeta proto;
  proto.key = call.key;
  proto.storage_class = *storage_class;
  proto.content_type = call.Header("content-type").value_or("");
  proto.headers = StoredHeadersFromRequest(call);
  proto.user_meta = UserMetaFromHeaders(call);
  auto upload = call.store.CreateUpload(call.bucket, std::move(proto));
  if (!upload) return Fail(call, upload.error());
  // The returned id is the uploadId that part uploads, completion and abort must quote.
  SendJson(call, {{"bucket", call.bucket}, {"key", call.key}, {"uploadId", upload->id}});
}

void HandleUploadPart(Call& call) {
  auto bucket = Access(call, Need::Write);
  // Checks made before the body is read answer through FailUnread. Those after StoreBody answer
  // through Fail.
  if (!bucket) return FailUnread(call, bucket.error());
  auto number = ParsePartNumber(call.Param("partNumber"));
  if (!number) return FailUnread(call, InvalidArgument("partNumber must be a whole number from 1 to 10000"));
  // The upload must exist and belong to this key before anything is staged.
  if (auto up = call.store.Upload(call.bucket, call.key, call.Param("uploadId")); !up) {
    return FailUnread(call, up.error());
  }
  if (call.Header("x-zev-copy-source")) return CopyPart(call, *number);

  auto md5_header = call.Header("content-md5");
  std::string raw;
  // Only the form is checked here: base64 of exactly 16 bytes. A malformed digest is refused
  // without reading the body, and the match against the received bytes comes after storing.
  if (md5_header && (!rz::digest::Base64Decode(*md5_header, raw) || raw.size() != 16)) {
    return FailUnread(call, Refusal(400, "InvalidDigest", "The Content-Md5 you specified is not valid"));
  }
  auto staging = call.store.NewStaging();
  if (!staging) return Fail(call, staging.error());
  StoredBody stored = StoreBody(call, *staging);
  const auto& digest = stored.md5;
  if (stored.write_failed) return Fail(call, InternalError("cannot write the part data"));
  if (!stored.complete) return Fail(call, Refusal(400, "IncompleteBody", "The request body ended before Content-Length"));
  // The comparison is on base64 text, so the header must be the canonical encoding of the received
  // MD5.
  if (md5_header && *md5_header != rz::digest::Base64Encode(digest)) {
    return Fail(call, Refusal(400, "BadDigest", "The Content-Md5 you specified did not match what we received"));
  }
  PartMeta part;
  part.number = *number;
  part.size = stored.size;
  // A body part's ETag is the hex MD5 of its bytes. HandleCompleteUpload decodes these hex pairs
  // back to raw bytes.
  part.etag = rz::digest::HexEncode(digest);
  part.crc32 = stored.crc32;
  auto committed = call.store.CommitPart(call.bucket, call.key, call.Param("uploadId"), part, *staging);
  if (!committed) return Fail(call, committed.error());
  call.res.SetHeader("ETag", "\"" + committed->etag + "\"");
  SendEmpty(call);
}

void HandleCompleteUpload(Call& call) {
  auto bucket = Access(call, Need::Write);
  if (!bucket) return FailUnread(call, bucket.error());
  auto body = ReadSmallBody(call);
  if (!body) return Fail(call, body.error());
  std::string id = call.Param("uploadId");
  auto upload = call.store.Upload(call.bucket, call.key, id);
  if (!upload) return Fail(call, upload.error());
  // Parsing with exceptions off turns invalid JSON into a discarded value instead of a throw.
  auto json = nlohmann::json::parse(*body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail(call, MalformedJson("The body is not a JSON object"));
  if (!json.contains("parts") || !json["parts"].is_array() || json["parts"].empty()) {
    return Fail(call, InvalidArgument("\"parts\" must list the parts to join"));
  }
  if (json["parts"].size() > kMaxParts) return Fail(call, InvalidArgument("An upload has at most 10000 parts"));

  std::vector<PartMeta> parts;
  for (const auto& p : json["parts"]) {
    if (!p.is_object() || !p.contains("partNumber") || !p["partNumber"].is_number_integer() || !p.contains("eTag") ||
        !p["eTag"].is_string()) {
      return Fail(call, InvalidArgument("Every part needs a \"partNumber\" and an \"eTag\""));
    }
    // Read as int64_t so that out-of-range numbers are rejected before the cast to int below.
    int64_t n = p["partNumber"];
    if (n < 1 || n > kMaxParts) return Fail(call, InvalidArgument("Part numbers run from 1 to 10000"));
    // Numbers must rise strictly, so duplicates fail too. The list 1, 3, 3 is refused at the
    // second 3.
    if (!parts.empty() && n <= parts.back().number) {
      return Fail(call, Refusal(400, "InvalidPartOrder", "The parts must be listed in ascending part number order"));
    }
    auto stored = upload->parts.find(static_cast<int>(n));
    if (stored == upload->parts.end() || stored->second.etag != StripQuotes(p["eTag"])) {
      return Fail(call, Refusal(400, "InvalidPart",
                                "Part " + std::to_string(n) + " was not uploaded or its ETag does not match"));
    }
    // Copies the stored part, extents included. CompleteUpload compares these copies with the
    // parts as they stand under its lock.
    parts.push_back(stored->second);
  }

  // The multipart ETag is the MD5 of the concatenated raw part MD5s plus "-" and the count. Two
  // parts give Md5Hex(raw1 + raw2) + "-2".
  std::string md5s;
  uLong crc = crc32(0L, Z_NULL, 0);
  int64_t size = 0;
  for (const auto& part : parts) {
    std::string raw;
    // Turns hex pairs into bytes: "a0ff" gives 0xa0 and 0xff. The i + 1 bound drops an odd
    // trailing character.
    for (size_t i = 0; i + 1 < part.etag.size(); i += 2) {
      raw.push_back(static_cast<char>(std::stoi(part.etag.substr(i, 2), nullptr, 16)));
    }
    md5s += raw;
    // crc32_combine appends each part's CRC as if the bytes had been hashed end to end, using the
    // part's length.
    crc = crc32_combine(crc, part.crc32, static_cast<z_off_t>(part.size));
    size += part.size;
  }

  ObjectMeta meta = upload->proto;
  meta.key = call.key;
  meta.size = size;
  meta.etag = rz::digest::Md5Hex(md5s) + "-" + std::to_string(parts.size());
  meta.crc32 = static_cast<uint32_t>(crc);
  // User metadata on the completion request is laid over the metadata from initiation; a name
  // given in both takes the completion's value.
  for (auto& [name, value] : UserMetaFromHeaders(call)) meta.user_meta[name] = value;
  auto committed = call.store.CompleteUpload(call.bucket, id, std::move(meta), parts);
  if (!committed) return Fail(call, committed.error());
  std::string host = call.req.HeaderValue("Host");
  SendJson(call, {{"location", "http://" + host + "/" + call.bucket + "/" + call.key},
                  {"bucket", call.bucket},
                  {"key", call.key},
                  {"eTag", committed->etag}});
}

void HandleAbortUpload(Call& call) {
  DrainBody(call);
  auto bucket = Access(call, Need::Write);
  if (!bucket) return Fail(call, bucket.error());
  // The upload must belong to this key, or the answer is NoSuchUpload.
  auto err = call.store.AbortUpload(call.bucket, call.key, call.Param("uploadId"));
  err ? Fail(call, err) : SendEmpty(call);
}

}  // namespace emu
