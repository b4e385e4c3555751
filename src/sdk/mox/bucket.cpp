/*
 * Builds and sends bucket-level requests. Each function creates a request with NewRequest on "/" +
 * bucket (or "" for the service root), adds query parameters or headers, and hands it to
 * SendForJson, SendAndClose or Send. A subresource (acl, location, logging, lifecycle,
 * storageClass) is selected by a query parameter with an empty value. The anonymous helpers share
 * the PUT, GET and DELETE shape used by the body-only subresources.
 */
#include "sdk/mox/api.h"
#include "sdk/mox/listing.h"
#include "sdk/mox/send.h"

namespace rz::sdk::mox::api {

using detail::NewRequest;
using detail::SendAndClose;
using detail::SendForJson;

Result<ListBucketsResult> ListBuckets(Client& client) {
  auto r = NewRequest("GET", "");
  return SendForJson<ListBucketsResult>(client, r);
}

Result<ListObjectsResult> ListObjects(Client& client, const std::string& bucket, const ListObjectsArgs* args) {
  auto r = NewRequest("GET", "/" + bucket);
  // Parameters are set only when args is given. In that case maxKeys is always sent, even as 0,
  // while an empty delimiter, marker or prefix is left off.
  if (args != nullptr) {
    if (!args->Delimiter.empty()) r.SetParam("delimiter", args->Delimiter);
    if (!args->Marker.empty()) r.SetParam("marker", args->Marker);
    if (!args->Prefix.empty()) r.SetParam("prefix", args->Prefix);
    r.SetParam("maxKeys", std::to_string(args->MaxKeys));
  }
  // Send is used instead of SendForJson so the page text can pass CheckListingPage, with the
  // requested bucket and prefix, before it is decoded.
  auto response = detail::Send(client, r);
  if (!response) return std::unexpected(response.error());
  ListObjectsResult page{};
  const std::string prefix = args != nullptr ? args->Prefix : "";
  Error e = response->ParseJsonBody([&](const std::string& text) {
    // A page that CheckListingPage rejects comes back as that error, and page is never filled.
    if (Error odd = CheckListingPage(text, bucket, prefix)) return odd;
    return FromJson(text, page);
  });
  if (e) return std::unexpected(e);
  return page;
}

Error HeadBucket(Client& client, const std::string& bucket) {
  auto r = NewRequest("HEAD", "/" + bucket);
  return SendAndClose(client, r);
}

Result<std::string> PutBucket(Client& client, const std::string& bucket) {
  auto r = NewRequest("PUT", "/" + bucket);
  auto response = detail::Send(client, r);
  if (!response) return std::unexpected(response.error());
  // The body is closed first so the live connection is not left holding an unread body. The
  // Location value comes from the headers that were already received.
  response->CloseBody();
  return response->Header("Location");
}

Error DeleteBucket(Client& client, const std::string& bucket) {
  auto r = NewRequest("DELETE", "/" + bucket);
  return SendAndClose(client, r);
}

Result<std::string> GetBucketLocation(Client& client, const std::string& bucket) {
  auto r = NewRequest("GET", "/" + bucket);
  // The empty-valued location parameter selects the location subresource. The decoded LocationType
  // is then narrowed to its LocationConstraint string.
  r.SetParam("location", "");
  auto location = SendForJson<LocationType>(client, r);
  if (!location) return std::unexpected(location.error());
  return location->LocationConstraint;
}

Error PutBucketAcl(Client& client, const std::string& bucket, const std::string& canned_acl, const Body* body) {
  // This refusal happens before any request is built: a canned ACL and an ACL body cannot be
  // combined.
  if (!canned_acl.empty() && body != nullptr) {
    return Error::Client("MOX does not support cannedAcl and acl file at the same time");
  }
  auto r = NewRequest("PUT", "/" + bucket);
  r.SetParam("acl", "");
  // Only these three names set x-zev-acl. Any other non-empty canned_acl is not sent, and the
  // request goes out without the header.
  if (canned_acl == "private" || canned_acl == "public-read" || canned_acl == "public-read-write") {
    r.SetHeader("x-zev-acl", canned_acl);
  }
  if (body != nullptr) {
    r.SetHeader("Content-Type", "application/json;charset=utf-8");
    r.SetBody(*body);
  }
  return SendAndClose(client, r);
}

Result<GetBucketAclResult> GetBucketAcl(Client& client, const std::string& bucket) {
  auto r = NewRequest("GET", "/" + bucket);
  r.SetParam("acl", "");
  return SendForJson<GetBucketAclResult>(client, r);
}

namespace {
Error PutSubresource(Client& client, const std::string& bucket, const char* name, const Body& body) {
  auto r = NewRequest("PUT", "/" + bucket);
  r.SetParam(name, "");
  r.SetBody(body);
  return SendAndClose(client, r);
}
Error DeleteSubresource(Client& client, const std::string& bucket, const char* name) {
  auto r = NewRequest("DELETE", "/" + bucket);
  r.SetParam(name, "");
  return SendAndClose(client, r);
}
template <class T>
Result<T> GetSubresource(Client& client, const std::string& bucket, const char* name) {
  auto r = NewRequest("GET", "/" + bucket);
  r.SetParam(name, "");
  return SendForJson<T>(client, r);
}
}  // namespace

Error PutBucketLogging(Client& client, const std::string& bucket, const Body& body) {
  return PutSubresource(client, bucket, "logging", body);
}
Result<GetBucketLoggingResult> GetBucketLogging(Client& client, const std::string& bucket) {
  return GetSubresource<GetBucketLoggingResult>(client, bucket, "logging");
}
Error DeleteBucketLogging(Client& client, const std::string& bucket) {
  return DeleteSubresource(client, bucket, "logging");
}

Error PutBucketLifecycle(Client& client, const std::string& bucket, const Body& body) {
  return PutSubresource(client, bucket, "lifecycle", body);
}
Result<GetBucketLifecycleResult> GetBucketLifecycle(Client& client, const std::string& bucket) {
  return GetSubresource<GetBucketLifecycleResult>(client, bucket, "lifecycle");
}
Error DeleteBucketLifecycle(Client& client, const std::string& bucket) {
  return DeleteSubresource(client, bucket, "lifecycle");
}

Error PutBucketStorageclass(Client& client, const std::string& bucket, const std::string& storage_class) {
  // The storage class is wrapped in StorageClassType and encoded as JSON. If building the body
  // fails, that error is returned and nothing is sent.
  auto body = core::NewBodyFromBytes(ToJson(StorageClassType{storage_class}));
  if (!body) return body.error();
  return PutSubresource(client, bucket, "storageClass", *body);
}

Result<std::string> GetBucketStorageclass(Client& client, const std::string& bucket) {
  // Reads the storageClass subresource and returns only its StorageClass field.
  auto result = GetSubresource<StorageClassType>(client, bucket, "storageClass");
  if (!result) return std::unexpected(result.error());
  return result->StorageClass;
}

}  // namespace rz::sdk::mox::api
