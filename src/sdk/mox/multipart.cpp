/*
 * Sends the multipart upload calls of the storage API: start an upload, send parts from a body,
 * from in-memory bytes or copied from another object, then complete or abort. Each call builds a
 * request on "/bucket/key" with the upload id in the query, adds optional headers through
 * setOptionalNullHeaders, and sends it through the shared helpers of send.h. Part uploads return
 * the part's ETag with its quotes trimmed, which the caller later lists in the completion body. A
 * call must start with InitiateMultipartUpload to get the upload id the other calls take.
 */
#include "sdk/http/uri.h"
#include "sdk/mox/api.h"
#include "sdk/mox/send.h"
#include "util/digest.h"

namespace rz::sdk::mox::api {

using detail::NewRequest;
using detail::SendForJson;

namespace {
// Bodies of more than 1048575 bytes, so 1048576 bytes and up, ask the server for a 100-continue
// before the body goes out.
constexpr int64_t kExpectContinueAbove = 1048575;

// part_number goes out as its decimal text, so part 3 becomes "partNumber=3".
core::ZevRequest PartRequest(const char* method, const std::string& bucket, const std::string& key,
                             const std::string& upload_id, int part_number) {
  auto r = NewRequest(method, "/" + bucket + "/" + key);
  r.SetParam("uploadId", upload_id);
  r.SetParam("partNumber", std::to_string(part_number));
  return r;
}

// A null args adds nothing, and empty fields add no header.
void PartHeaders(core::ZevRequest& r, const UploadPartArgs* args) {
  if (args == nullptr) return;
  setOptionalNullHeaders(r, {{"Content-Md5", args->ContentMD5}, {"x-zev-content-sha256", args->ContentSha256}});
}
}  // namespace

Result<InitiateMultipartUploadResult> InitiateMultipartUpload(Client& client, const std::string& bucket,
                                                              const std::string& key, const std::string& content_type,
                                                              const InitiateMultipartUploadArgs* args) {
  auto r = NewRequest("POST", "/" + bucket + "/" + key);
  // The "uploads" parameter marks the POST as starting an upload and carries no value.
  r.SetParam("uploads", "");
  // Without a content type, the object is declared "application/octet-stream".
  r.SetHeader("Content-Type", content_type.empty() ? "application/octet-stream" : content_type);
  if (args != nullptr) {
    setOptionalNullHeaders(r, {{"Cache-Control", args->CacheControl},
                               {"Content-Disposition", args->ContentDisposition},
                               {"Expires", args->Expires}});
    if (!args->StorageClass.empty()) {
      // The storage class is checked before sending, so an invalid class never reaches the
      // service.
      if (!detail::IsStorageClass(args->StorageClass)) {
        return std::unexpected(Error::Client("invalid storage class value: " + args->StorageClass));
      }
      r.SetHeader("x-zev-storage-class", args->StorageClass);
    }
  }
  return SendForJson<InitiateMultipartUploadResult>(client, r);
}

Result<std::string> UploadPart(Client& client, const std::string& bucket, const std::string& key,
                               const std::string& upload_id, int part_number, const Body* body,
                               const UploadPartArgs* args) {
  auto r = PartRequest("PUT", bucket, key, upload_id, part_number);
  // The request is built first but never sent when the body is null.
  if (body == nullptr) return std::unexpected(Error::Client("upload part content should not be empty"));
  if (body->Size() > kExpectContinueAbove) r.SetHeader("Expect", "100-continue");
  r.SetBody(*body);
  PartHeaders(r, args);
  auto response = detail::Send(client, r);
  if (!response) return std::unexpected(response.error());
  // Only the ETag header is needed, so the answer's body is closed before returning.
  response->CloseBody();
  return detail::TrimQuotes(response->Header("Etag"));
}

Result<std::string> UploadPartFromBytes(Client& client, const std::string& bucket, const std::string& key,
                                        const std::string& upload_id, int part_number,
                                        std::optional<std::string_view> bytes, const UploadPartArgs* args) {
  auto r = PartRequest("PUT", bucket, key, upload_id, part_number);
  // A missing view is refused, but an empty one is sent as a zero-length part without an MD5
  // header.
  if (!bytes) return std::unexpected(Error::Client("upload part content should not be empty"));
  auto size = static_cast<int64_t>(bytes->size());
  if (size > kExpectContinueAbove) r.SetHeader("Expect", "100-continue");
  r.SetLength(size);
  if (size > 0) {
    // A caller that digested the bytes already gives the MD5 in its arguments,
    // which would replace this one below.
    const bool given = args != nullptr && !args->ContentMD5.empty();
    // Example: with 5 bytes and no given MD5, the header is the Base64 MD5 of those 5 bytes.
    // PartHeaders below then sets the same given value again when args has one.
    r.SetHeader("Content-Md5", given ? args->ContentMD5 : digest::Md5Base64(*bytes));
    r.SetHeader("Content-Length", std::to_string(size));
  }
  PartHeaders(r, args);
  core::ZevResponse response;
  // The bytes are handed to the client directly instead of a Body, so no stream is read or closed
  // here.
  if (Error e = client.SendRequestFromBytes(r, response, *bytes)) return std::unexpected(e);
  if (response.IsFail()) return std::unexpected(*response.ServiceError());
  response.CloseBody();
  return detail::TrimQuotes(response.Header("Etag"));
}

Result<CopyObjectResult> UploadPartCopy(Client& client, const std::string& bucket, const std::string& key,
                                        const std::string& copy_source, const std::string& upload_id, int part_number,
                                        const UploadPartCopyArgs* args) {
  auto r = PartRequest("PUT", bucket, key, upload_id, part_number);
  if (copy_source.empty()) return std::unexpected(Error::Client("upload part copy source should not be empty"));
  r.SetHeader("x-zev-copy-source", http::UriEncode(copy_source, false));
  if (args != nullptr) {
    setOptionalNullHeaders(r, {{"x-zev-copy-source-range", args->SourceRange},
                               {"x-zev-copy-source-if-match", args->IfMatch},
                               {"x-zev-copy-source-if-none-match", args->IfNoneMatch},
                               {"x-zev-copy-source-if-modified-since", args->IfModifiedSince},
                               {"x-zev-copy-source-if-unmodified-since", args->IfUnmodifiedSince}});
  }
  return SendForJson<CopyObjectResult>(client, r);
}

Result<CompleteMultipartUploadResult> CompleteMultipartUpload(Client& client, const std::string& bucket,
                                                              const std::string& key, const std::string& upload_id,
                                                              const Body* body,
                                                              const std::map<std::string, std::string>* meta) {
  auto r = NewRequest("POST", "/" + bucket + "/" + key);
  r.SetParam("uploadId", upload_id);
  // The completion body, the parts list, is required; the request is built but not sent without
  // it.
  if (body == nullptr) return std::unexpected(Error::Client("upload parts info should not be emtpy"));
  if (body->Size() > kExpectContinueAbove) r.SetHeader("Expect", "100-continue");
  r.SetBody(*body);
  // User metadata given at completion goes as headers; an oversized entry stops the call before
  // sending.
  if (Error e = setUserMetadata(r, meta)) return std::unexpected(e);
  return SendForJson<CompleteMultipartUploadResult>(client, r);
}

Error AbortMultipartUpload(Client& client, const std::string& bucket, const std::string& key,
                           const std::string& upload_id) {
  auto r = NewRequest("DELETE", "/" + bucket + "/" + key);
  r.SetParam("uploadId", upload_id);
  // Succeeds with no result; the answer body is closed.
  return detail::SendAndClose(client, r);
}

}  // namespace rz::sdk::mox::api
