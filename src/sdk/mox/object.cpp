/*
 * Builds and sends the single-object calls of the storage API (put, copy, get, head, delete, batch
 * delete) and makes presigned URLs. Each call builds a request on "/bucket/key", adds optional
 * headers through setOptionalNullHeaders, checks storage class and user metadata, then sends
 * through send.h, either closing the answer or decoding it from JSON. Reads map the answer's
 * headers back into ObjectMeta through FillObjectMeta. A client error from a check ends a call
 * before anything is sent, though headers set earlier stay on the discarded request.
 */
#include <charconv>
#include <set>

#include "sdk/http/uri.h"
#include "sdk/mox/api.h"
#include "sdk/mox/send.h"

namespace rz::sdk::mox {

namespace detail {

// Strips every leading and trailing double quote but keeps inner ones: "\"abc\"" gives "abc",
// "\"a\"b\"" gives "a\"b", and a value of only quotes, or an empty one, gives "".
std::string TrimQuotes(const std::string& etag) {
  auto first = etag.find_first_not_of('"');
  if (first == std::string::npos) return {};
  auto last = etag.find_last_not_of('"');
  return etag.substr(first, last - first + 1);
}

bool IsStorageClass(const std::string& value) {
  // Matching is exact and case-sensitive, so "standard" is rejected.
  return value == "STANDARD" || value == "STANDARD_IA" || value == "COLD";
}

void FillObjectMeta(const core::ZevResponse& response, ObjectMeta& meta, bool with_crc) {
  meta.CacheControl = response.Header("Cache-Control");
  meta.ContentDisposition = response.Header("Content-Disposition");
  meta.ContentEncoding = response.Header("Content-Encoding");
  std::string length = response.Header("Content-Length");
  int64_t n = 0;
  // Only a whole decimal number counts: "123" gives 123, while "12x", "" or a value too large for
  // int64 gives 0.
  auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  meta.ContentLength = ec == std::errc() && ptr == length.data() + length.size() ? n : 0;
  meta.ContentRange = response.Header("Content-Range");
  meta.ContentType = response.Header("Content-Type");
  meta.ContentMD5 = response.Header("Content-Md5");
  meta.ContentSha256 = response.Header("X-Zev-Content-Sha256");
  meta.Expires = response.Header("Expires");
  meta.LastModified = response.Header("Last-Modified");
  meta.ETag = TrimQuotes(response.Header("Etag"));
  static constexpr std::string_view kMetaPrefix = "X-Zev-Meta-";
  // Each header whose name starts with "X-Zev-Meta-" in exactly that case becomes a user metadata
  // entry keyed by the rest of the name; "X-Zev-Meta-Color" gives key "Color".
  for (const auto& [name, value] : response.Headers()) {
    if (name.starts_with(kMetaPrefix)) meta.UserMeta[name.substr(kMetaPrefix.size())] = value;
  }
  meta.StorageClass = response.Header("X-Zev-Storage-Class");
  meta.NextAppendOffset = response.Header("X-Zev-Next-Append-Offset");
  meta.ObjectType = response.Header("X-Zev-Object-Type");
  if (with_crc) meta.Crc32 = response.Header("X-Zev-Content-Crc32");
}

}  // namespace detail

namespace api {

using detail::NewRequest;
using detail::SendAndClose;
using detail::SendForJson;

namespace {
// Limit on the combined size of one metadata key and its value, in bytes.
constexpr int64_t kExpectContinueAbove = 1048575;
constexpr size_t kMaxUserMetaEntry = 32768;

// The key is joined as given; presigned URLs encode the path, but this path is not encoded here.
std::string ObjectPath(const std::string& bucket, const std::string& key) { return "/" + bucket + "/" + key; }

// An empty class adds no header and is no error; an unknown one is a client error with nothing
// set.
Error StorageClassHeader(http::Request& r, const std::string& storage_class) {
  if (storage_class.empty()) return {};
  if (!detail::IsStorageClass(storage_class)) return Error::Client("invalid storage class value: " + storage_class);
  r.SetHeader("x-zev-storage-class", storage_class);
  return {};
}
}  // namespace

// Upper-cases the first lowercase letter at the start and after each '-', and leaves every other
// character as it is: "x-zev-meta" gives "X-Zev-Meta" and "aBc-dEF" gives "ABc-DEF". A leading
// non-lowercase character such as a digit leaves the next letter still to be raised, so "1ab"
// gives "1Ab".
std::string toHttpHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      upper = false;
    } else if (c == '-') {
      upper = true;
    }
  }
  return out;
}

void setOptionalNullHeaders(http::Request& request, const std::vector<std::pair<std::string, std::string>>& headers) {
  // Only these names, in exactly this case, are ever set; any other name, such as "content-md5",
  // is dropped without an error.
  static const std::set<std::string> allowed{
      "Cache-Control", "Content-Disposition", "Content-Encoding", "Content-Range", "Content-Type", "Content-Md5",
      "Expires", "Last-Modified", "Etag", "x-zev-content-sha256", "x-zev-object-type", "x-zev-next-append-offset",
      "x-zev-copy-source-range", "x-zev-copy-source-if-match", "x-zev-copy-source-if-none-match",
      "x-zev-copy-source-if-modified-since", "x-zev-copy-source-if-unmodified-since"};
  for (const auto& [name, value] : headers) {
    // An empty value means "not given", so an empty header is never sent.
    if (!value.empty() && allowed.contains(name)) request.SetHeader(name, value);
  }
}

// A null map adds nothing and empty keys are skipped. Each header is set as it is checked, so
// entries before an oversized one stay on the request when the error returns.
Error setUserMetadata(http::Request& request, const std::map<std::string, std::string>* meta) {
  if (meta == nullptr) return {};
  for (const auto& [key, value] : *meta) {
    if (key.empty()) continue;
    // Example: a 10-byte key with a 32759-byte value totals 32769 > 32768 and is refused; with a
    // 32758-byte value it passes.
    if (key.size() + value.size() > kMaxUserMetaEntry) return Error::Client("MetadataTooLarge");
    request.SetHeader("x-zev-meta-" + key, value);
  }
  return {};
}

Result<std::string> PutObject(Client& client, const std::string& bucket, const std::string& key, const Body* body,
                              const PutObjectArgs* args) {
  if (body == nullptr) return std::unexpected(Error::Client("PutObject body should not be emtpy"));
  auto r = NewRequest("PUT", ObjectPath(bucket, key));
  // Decided on the full body size, before any ContentLength cut below.
  if (body->Size() > kExpectContinueAbove) r.SetHeader("Expect", "100-continue");
  r.SetBody(*body);
  if (args != nullptr) {
    setOptionalNullHeaders(r, {{"Cache-Control", args->CacheControl},
                               {"Content-Disposition", args->ContentDisposition},
                               {"Content-Type", args->ContentType},
                               {"Expires", args->Expires},
                               {"x-zev-content-sha256", args->ContentSha256}});
    if (args->ContentLength != 0) {
      // The size check comes before the sign check, so a negative length always reaches the second
      // test.
      if (args->ContentLength > body->Size()) {
        return std::unexpected(Error::Client("content-length can't be bigger than body size"));
      }
      if (args->ContentLength < 0) return std::unexpected(Error::Client("content-length can't be a negative number"));
      // The new body reads at most ContentLength bytes from the caller's stream and replaces the
      // full body set above.
      auto sized = core::NewBodyFromSizedReader(body->Stream(), args->ContentLength);
      // The original stream has been read to its end; it is not sent any more.
      body->Stream()->Close();
      if (!sized) return std::unexpected(Error::Client(sized.error().text()));
      r.SetBody(*sized);
      r.SetHeader("Content-Length", std::to_string(args->ContentLength));
    }
    // Content-Md5 is set here directly instead of through the optional-header list above.
    if (!args->ContentMD5.empty()) r.SetHeader("Content-Md5", args->ContentMD5);
    // The storage class and metadata are checked last, after the body is in place; a failure still
    // sends nothing.
    if (Error e = StorageClassHeader(r, args->StorageClass)) return std::unexpected(e);
    if (Error e = setUserMetadata(r, &args->UserMeta)) return std::unexpected(e);
  }
  auto response = detail::Send(client, r);
  if (!response) return std::unexpected(response.error());
  response->CloseBody();
  return detail::TrimQuotes(response->Header("Etag"));
}

Result<CopyObjectResult> CopyObject(Client& client, const std::string& bucket, const std::string& key,
                                    const std::string& copy_source, const CopyObjectArgs* args) {
  if (copy_source.empty()) return std::unexpected(Error::Client("copy source should not be null"));
  auto r = NewRequest("PUT", ObjectPath(bucket, key));
  // The copy source is URI-encoded before it goes into the header.
  r.SetHeader("x-zev-copy-source", http::UriEncode(copy_source, false));
  if (args != nullptr) {
    setOptionalNullHeaders(r, {{"Cache-Control", args->CacheControl},
                               {"Content-Disposition", args->ContentDisposition},
                               {"Content-Encoding", args->ContentEncoding},
                               {"Content-Range", args->ContentRange},
                               {"Content-Type", args->ContentType},
                               {"Expires", args->Expires},
                               {"Last-Modified", args->LastModified},
                               {"Etag", args->ETag},
                               {"Content-Md5", args->ContentMD5},
                               {"x-zev-content-sha256", args->ContentSha256},
                               {"x-zev-object-type", args->ObjectType},
                               {"x-zev-next-append-offset", args->NextAppendOffset},
                               {"x-zev-copy-source-if-match", args->IfMatch},
                               {"x-zev-copy-source-if-none-match", args->IfNoneMatch},
                               {"x-zev-copy-source-if-modified-since", args->IfModifiedSince},
                               {"x-zev-copy-source-if-unmodified-since", args->IfUnmodifiedSince}});
    if (args->ContentLength != 0) r.SetHeader("Content-Length", std::to_string(args->ContentLength));
    // The directive decides whether the service keeps the source's metadata or takes the headers
    // of this request.
    if (args->MetadataDirective == "copy" || args->MetadataDirective == "replace") {
      r.SetHeader("x-zev-metadata-directive", args->MetadataDirective);
    } else if (!args->MetadataDirective.empty()) {
      return std::unexpected(Error::Client("invalid metadata directive value: " + args->MetadataDirective));
    }
    if (Error e = StorageClassHeader(r, args->StorageClass)) return std::unexpected(e);
    if (Error e = setUserMetadata(r, &args->UserMeta)) return std::unexpected(e);
  }
  return SendForJson<CopyObjectResult>(client, r);
}

Result<GetObjectResult> GetObject(Client& client, const std::string& bucket, const std::string& key,
                                  const Headers* response_overrides, const std::vector<int64_t>& ranges) {
  auto r = NewRequest("GET", ObjectPath(bucket, key));
  if (response_overrides != nullptr) {
    // Only overrides named in GET_OBJECT_ALLOWED_RESPONSE_HEADERS become query parameters, as
    // "response" followed by the name; others are dropped.
    for (const auto& [name, value] : *response_overrides) {
      for (const char* allowed : GET_OBJECT_ALLOWED_RESPONSE_HEADERS) {
        if (name == allowed) r.SetParam("response" + name, value);
      }
    }
  }
  // Length and CRC-32 describe the stored bytes, whatever their encoding.
  r.SetAsStored(true);
  // One value gives an open range, {100} to "bytes=100-". Two give "bytes=100-199", and later
  // values are ignored; no values fetch the whole object.
  if (ranges.size() == 1) r.SetHeader("Range", "bytes=" + std::to_string(ranges[0]) + "-");
  if (ranges.size() >= 2) {
    r.SetHeader("Range", "bytes=" + std::to_string(ranges[0]) + "-" + std::to_string(ranges[1]));
  }
  auto response = detail::Send(client, r);
  if (!response) return std::unexpected(response.error());
  GetObjectResult result;
  // The stored CRC-32 lets a download check what it wrote.
  detail::FillObjectMeta(*response, result, true);
  result.ContentLanguage = response->Header("Content-Language");
  // The body is left open, unlike GetObjectMeta, which closes it after reading the headers.
  result.Body = response->Body();
  // Taken from the HTTP layer, not the Content-Length header that FillObjectMeta parsed.
  result.BodyLength = response->HttpResponse().ContentLength();
  return result;
}

Result<GetObjectMetaResult> GetObjectMeta(Client& client, const std::string& bucket, const std::string& key) {
  auto r = NewRequest("HEAD", ObjectPath(bucket, key));
  auto response = detail::Send(client, r);
  if (!response) return std::unexpected(response.error());
  GetObjectMetaResult result;
  detail::FillObjectMeta(*response, result, true);
  response->CloseBody();
  return result;
}

Error DeleteObject(Client& client, const std::string& bucket, const std::string& key) {
  auto r = NewRequest("DELETE", ObjectPath(bucket, key));
  return SendAndClose(client, r);
}

// The body holds the JSON list of keys to delete; the request is built before the null check but
// not sent without it.
Result<DeleteMultipleObjectsResult> DeleteMultipleObjects(Client& client, const std::string& bucket, const Body* body) {
  auto r = NewRequest("POST", "/" + bucket);
  r.SetParam("delete", "");
  r.SetHeader("Content-Type", "application/json; charset=utf-8");
  if (body == nullptr) return std::unexpected(Error::Client("DeleteMultipleObjects body should not be emtpy"));
  if (body->Size() > kExpectContinueAbove) r.SetHeader("Expect", "100-continue");
  r.SetBody(*body);
  return SendForJson<DeleteMultipleObjectsResult>(client, r);
}

bool IsIpLiteralHost(std::string_view host) {
  // A bracketed host is an IPv6 literal, with or without a port.
  if (host.starts_with('[')) return true;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  int parts = 0;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || ptr != part.data() + part.size() || value < 0 ||
        value > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // Exactly four parts: "1.2.3" and "1.2.3.4.5" are not addresses.
  return parts == 4;
}

Result<std::string> GeneratePresignedUrl(const core::ZevClientConfiguration& config, const auth::Signer& signer,
                                         const std::string& bucket, const std::string& key, int64_t expire_seconds,
                                         const std::string& method, const Headers* headers, const Headers* params) {
  // A refused endpoint stops here, before any request is built or signed.
  if (Error refused = http::CheckEndpoint(config.Endpoint)) return std::unexpected(refused);
  http::Request r;
  r.SetMethod(method.empty() ? "GET" : method);
  r.SetEndpoint(config.Endpoint);
  // An endpoint without a scheme becomes an http URL.
  if (r.Protocol().empty()) r.SetProtocol("http");
  // A bucket name cannot be prefixed to an address; there it goes in the
  // path, as in every signed request.
  if (!bucket.empty() && IsIpLiteralHost(r.Host())) {
    r.SetUri("/" + bucket + "/" + key);
  } else {
    r.SetUri("/" + key);
    // Example: bucket "pics" on host "bj.mox.zevcloud.cn" gives host "pics.bj.mox.zevcloud.cn" and
    // path "/key".
    if (!bucket.empty()) r.SetHost(bucket + "." + r.Host());
  }
  // Host is set before signing so the signature covers the final host, with the bucket when it was
  // prefixed.
  r.SetHeader("Host", r.Host());
  if (headers != nullptr)
    for (const auto& [name, value] : *headers) r.SetHeader(name, value);
  if (params != nullptr)
    for (const auto& [name, value] : *params) r.SetParam(name, value);
  auth::SignOptions options = config.SignOption;
  // 0 keeps the expiry from the configuration's sign options.
  if (expire_seconds != 0) options.ExpireSeconds = expire_seconds;
  // Without credentials in the configuration, the signer gets null.
  signer.Sign(&r, config.Credentials ? &*config.Credentials : nullptr, options);
  // The signature goes into the query so the URL works without an Authorization header.
  r.SetParam("authorization", r.Header("Authorization"));
  std::string url = r.Protocol();
  url += "://";
  url += r.Host();
  url += http::UriEncode(r.Uri(), false);
  url += '?';
  // The query always holds at least the authorization parameter, so the '?' is never left
  // dangling.
  url += r.QueryString();
  return url;
}

}  // namespace api
}  // namespace rz::sdk::mox
