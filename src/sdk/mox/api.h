// One function per storage operation: each builds the exact request (method,
// path, query, headers, body), sends it through a core::Client and turns the
// answer into a record or an error. Client-side refusals are returned before
// anything is sent; send and service errors come back unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/auth/signer.h"
#include "sdk/core/body.h"
#include "sdk/core/client.h"
#include "sdk/mox/model.h"

namespace rz::sdk::mox::api {

using core::Body;
using core::Client;
using Headers = std::map<std::string, std::string>;

// Buckets.
Result<ListBucketsResult> ListBuckets(Client& client);
Result<ListObjectsResult> ListObjects(Client& client, const std::string& bucket, const ListObjectsArgs* args);
Error HeadBucket(Client& client, const std::string& bucket);
// Returns the answer's Location header.
Result<std::string> PutBucket(Client& client, const std::string& bucket);
Error DeleteBucket(Client& client, const std::string& bucket);
Result<std::string> GetBucketLocation(Client& client, const std::string& bucket);
Error PutBucketAcl(Client& client, const std::string& bucket, const std::string& canned_acl, const Body* body);
Result<GetBucketAclResult> GetBucketAcl(Client& client, const std::string& bucket);
Error PutBucketLogging(Client& client, const std::string& bucket, const Body& body);
Result<GetBucketLoggingResult> GetBucketLogging(Client& client, const std::string& bucket);
Error DeleteBucketLogging(Client& client, const std::string& bucket);
Error PutBucketLifecycle(Client& client, const std::string& bucket, const Body& body);
Result<GetBucketLifecycleResult> GetBucketLifecycle(Client& client, const std::string& bucket);
Error DeleteBucketLifecycle(Client& client, const std::string& bucket);
Error PutBucketStorageclass(Client& client, const std::string& bucket, const std::string& storage_class);
Result<std::string> GetBucketStorageclass(Client& client, const std::string& bucket);

// Objects. Keys are passed unencoded.
inline constexpr const char* GET_OBJECT_ALLOWED_RESPONSE_HEADERS[] = {
    "ContentDisposition", "ContentType", "ContentLanguage", "Expires", "CacheControl", "ContentEncoding"};
// Returns the ETag without quotes.
Result<std::string> PutObject(Client& client, const std::string& bucket, const std::string& key, const Body* body,
                              const PutObjectArgs* args);
// copy_source: "/" + source bucket + "/" + source key.
Result<CopyObjectResult> CopyObject(Client& client, const std::string& bucket, const std::string& key,
                                    const std::string& copy_source, const CopyObjectArgs* args);
// ranges: none, {first} or {first, last}, inclusive byte positions.
Result<GetObjectResult> GetObject(Client& client, const std::string& bucket, const std::string& key,
                                  const Headers* response_overrides, const std::vector<int64_t>& ranges);
Result<GetObjectMetaResult> GetObjectMeta(Client& client, const std::string& bucket, const std::string& key);
Error DeleteObject(Client& client, const std::string& bucket, const std::string& key);
// An answer without body (every key deleted) gives the end-of-input error.
Result<DeleteMultipleObjectsResult> DeleteMultipleObjects(Client& client, const std::string& bucket, const Body* body);
// Signs without sending; the bucket becomes the first label of the host, or the
// first path segment when the host is an IP literal. An endpoint with a control
// character gives no URL but its client error.
// "127.0.0.1", "10.0.0.1:80", "[::1]:8080"; not "host", "1.2.3", "256.1.1.1".
bool IsIpLiteralHost(std::string_view host);
Result<std::string> GeneratePresignedUrl(const core::ZevClientConfiguration& config, const auth::Signer& signer,
                                         const std::string& bucket, const std::string& key, int64_t expire_seconds,
                                         const std::string& method, const Headers* headers, const Headers* params);

// "x-zev-meta-" -> "X-Zev-Meta-": upper-cases the first letter of each word only.
std::string toHttpHeaderKey(std::string_view name);
// Sets the non-empty values of the optional standard headers; other names are skipped.
void setOptionalNullHeaders(http::Request& request, const std::vector<std::pair<std::string, std::string>>& headers);
// "x-zev-meta-" + key for each entry; "MetadataTooLarge" past 32 KiB per entry.
Error setUserMetadata(http::Request& request, const std::map<std::string, std::string>* meta);

// Multipart.
Result<InitiateMultipartUploadResult> InitiateMultipartUpload(Client& client, const std::string& bucket,
                                                              const std::string& key, const std::string& content_type,
                                                              const InitiateMultipartUploadArgs* args);
Result<std::string> UploadPart(Client& client, const std::string& bucket, const std::string& key,
                               const std::string& upload_id, int part_number, const Body* body,
                               const UploadPartArgs* args);
// bytes absent (nullopt) is refused; present but empty sends an empty part.
Result<std::string> UploadPartFromBytes(Client& client, const std::string& bucket, const std::string& key,
                                        const std::string& upload_id, int part_number,
                                        std::optional<std::string_view> bytes, const UploadPartArgs* args);
Result<CopyObjectResult> UploadPartCopy(Client& client, const std::string& bucket, const std::string& key,
                                        const std::string& copy_source, const std::string& upload_id, int part_number,
                                        const UploadPartCopyArgs* args);
Result<CompleteMultipartUploadResult> CompleteMultipartUpload(Client& client, const std::string& bucket,
                                                              const std::string& key, const std::string& upload_id,
                                                              const Body* body,
                                                              const std::map<std::string, std::string>* meta);
Error AbortMultipartUpload(Client& client, const std::string& bucket, const std::string& key,
                           const std::string& upload_id);

}  // namespace rz::sdk::mox::api
