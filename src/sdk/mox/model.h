// The records of the storage API: what the bucket, object and multipart
// operations take and return. Lists are optional so that an absent list (JSON
// null) and an empty one ([]) survive a read and a write unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/http/stream.h"

namespace rz::sdk::mox {

// std::nullopt stands for a list the JSON leaves out or sets to null, and an empty vector stands
// for "[]", so both read back and write out as they came.
template <class T>
using List = std::optional<std::vector<T>>;

// Buckets and listings.
struct OwnerType {
  std::string Id;
  std::string DisplayName;
};
struct BucketSummaryType {
  std::string Name;
  std::string Location;
  std::string CreationDate;
};
struct ListBucketsResult {
  OwnerType Owner;
  List<BucketSummaryType> Buckets;
};
struct LocationType {
  std::string LocationConstraint;
};
struct StorageClassType {
  std::string StorageClass;
};
struct ListObjectsArgs {
  std::string Delimiter;
  std::string Marker;
  // Zero is the default; the service sees whatever zero means to it.
  int64_t MaxKeys = 0;
  std::string Prefix;
};
struct ObjectSummaryType {
  std::string Key;
  std::string LastModified;
  std::string ETag;
  int64_t Size = 0;
  std::string StorageClass;
  OwnerType Owner;
};
struct PrefixType {
  std::string Prefix;
};
// A listing page; when IsTruncated is true, NextListingMarker expects NextMarker to sort strictly
// after Marker, or the lister stops with a client error.
struct ListObjectsResult {
  std::string Name;
  std::string Prefix;
  std::string Delimiter;
  std::string Marker;
  std::string NextMarker;
  int64_t MaxKeys = 0;
  bool IsTruncated = false;
  List<ObjectSummaryType> Contents;
  List<PrefixType> CommonPrefixes;
};

// Access control.
struct GranteeType {
  std::string Id;
};
struct AclRefererType {
  List<std::string> StringLike;
  List<std::string> StringEquals;
};
struct AclCondType {
  List<std::string> IpAddress;
  AclRefererType Referer;
};
struct GrantType {
  List<GranteeType> Grantee;
  List<std::string> Permission;
  List<std::string> Resource;
  List<std::string> NotResource;
  AclCondType Condition;
};
struct AclOwnerType {
  std::string Id;
};
struct GetBucketAclResult {
  List<GrantType> AccessControlList;
  AclOwnerType Owner;
};
struct PutBucketAclArgs {
  List<GrantType> AccessControlList;
};

// Logging.
struct PutBucketLoggingArgs {
  std::string TargetBucket;
  std::string TargetPrefix;
};
struct GetBucketLoggingResult {
  std::string Status;
  std::string TargetBucket;
  std::string TargetPrefix;
};

// Lifecycle.
struct LifecycleConditionTimeType {
  std::string DateGreaterThan;
};
struct LifecycleConditionType {
  LifecycleConditionTimeType Time;
};
struct LifecycleActionType {
  std::string Name;
  std::string StorageClass;
};
struct LifecycleRuleType {
  std::string Id;
  std::string Status;
  List<std::string> Resource;
  LifecycleConditionType Condition;
  LifecycleActionType Action;
};
struct GetBucketLifecycleResult {
  List<LifecycleRuleType> Rule;
};

// Objects: metadata travels in headers.
struct ObjectMeta {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  // FillObjectMeta leaves this at 0 when the Content-Length header is absent or is not a plain
  // decimal number.
  int64_t ContentLength = 0;
  std::string ContentRange;
  std::string ContentType;
  std::string ContentMD5;
  std::string ContentSha256;
  std::string Expires;
  std::string LastModified;
  std::string ETag;
  // User metadata keys without their header prefix: FillObjectMeta strips "X-Zev-Meta-" on read,
  // and setUserMetadata adds "x-zev-meta-" on write.
  std::map<std::string, std::string> UserMeta;
  std::string StorageClass;
  // Kept as the header text, unparsed; CopyObject sends it back in "x-zev-next-append-offset" when
  // it is not empty.
  std::string NextAppendOffset;
  std::string ObjectType;
  // Filled only when FillObjectMeta is called with with_crc set, as both GetObject and
  // GetObjectMeta do.
  std::string Crc32;
};
struct GetObjectMetaResult : ObjectMeta {};
struct GetObjectResult : ObjectMeta {
  std::string ContentLanguage;
  Stream Body;  // open; the caller reads and closes it
  // Length of Body as the HTTP client reports it; -1 when the answer gives none.
  int64_t BodyLength = -1;
};
struct PutObjectArgs {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentMD5;
  std::string ContentType;
  // 0 sends the whole body. A positive value sends only that many bytes and sets Content-Length. A
  // negative value, or one larger than the body, is refused before anything is sent.
  int64_t ContentLength = 0;
  std::string Expires;
  std::map<std::string, std::string> UserMeta;
  std::string ContentSha256;
  // Empty sends no header; otherwise it must be exactly "STANDARD", "STANDARD_IA" or "COLD", or
  // PutObject fails with a client error.
  std::string StorageClass;
};
// Every non-empty metadata field becomes a request header of CopyObject, and ContentLength is sent
// only when non-zero; Crc32 is not sent.
struct CopyObjectArgs : ObjectMeta {
  // Only "copy" or "replace", in that lower case, is sent; empty sends nothing, and any other
  // value fails the copy before sending.
  std::string MetadataDirective;
  std::string IfMatch;
  std::string IfNoneMatch;
  std::string IfModifiedSince;
  std::string IfUnmodifiedSince;
};
struct CopyObjectResult {
  std::string LastModified;
  std::string ETag;
};
struct DeleteObjectArgs {
  std::string Key;
};
struct DeleteMultipleObjectsArgs {
  List<DeleteObjectArgs> Objects;
};
struct DeleteObjectResult {
  std::string Key;
  std::string Code;
  std::string Message;
};
struct DeleteMultipleObjectsResult {
  // One entry per key the service could not delete, with its code and message.
  List<DeleteObjectResult> Errors;
};

// Multipart.
struct InitiateMultipartUploadArgs {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string Expires;
  std::string StorageClass;
};
struct InitiateMultipartUploadResult {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
};
struct UploadPartArgs {
  std::string ContentMD5;
  std::string ContentSha256;
};
struct UploadPartCopyArgs {
  std::string SourceRange;
  std::string IfMatch;
  std::string IfNoneMatch;
  std::string IfModifiedSince;
  std::string IfUnmodifiedSince;
};
struct UploadInfoType {
  int64_t PartNumber = 0;
  std::string ETag;
};
struct CompleteMultipartUploadArgs {
  List<UploadInfoType> Parts;
};
struct CompleteMultipartUploadResult {
  std::string Location;
  std::string Bucket;
  std::string Key;
  std::string ETag;
};

}  // namespace rz::sdk::mox
