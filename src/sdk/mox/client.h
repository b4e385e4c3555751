// The storage service as one object: NewClient builds a ready service client
// from a key pair and an endpoint, and the facade offers every operation the
// command layer and the transfer engine use, behind moxClientInterface so that
// the command layer can wrap it. One facade serves all threads of a command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/client.h"
#include "sdk/mox/api.h"
#include "sdk/mox/model.h"

namespace rz::sdk::mox {

using UserMeta = std::map<std::string, std::string>;
using ResponseHeaders = std::map<std::string, std::string>;

// The service operations of the command layer and the transfer engine.
class moxClientInterface {
 public:
  // The virtual destructor lets the command layer delete a Client through a pointer to this
  // interface, which still runs Client's destructor and releases the owned service client.
  virtual ~moxClientInterface() = default;
  // Operations returning Error report only success or failure. Those returning Result carry a
  // value or an Error, as the default PutObjectFromBytes below shows with std::unexpected.
  virtual Error AbortMultipartUpload(const std::string& bucket, const std::string& object,
                                     const std::string& upload_id) = 0;
  // -1 seconds: never expires.
  virtual Result<std::string> BasicGeneratePresignedUrl(const std::string& bucket, const std::string& object,
                                                        int64_t expire_seconds) = 0;
  virtual Error BasicGetObjectToFile(const std::string& bucket, const std::string& object,
                                     const std::string& path) = 0;
  // Sends a part from a core::Body. UploadPartFromBytes takes its bytes as an optional view
  // instead, so a caller can pass no body (std::nullopt), which is distinct from an empty view.
  virtual Result<std::string> BasicUploadPart(const std::string& bucket, const std::string& object,
                                              const std::string& upload_id, int part_number,
                                              const core::Body& body) = 0;
  // The part list is required and passed by reference, while the user metadata is passed by
  // pointer.
  virtual Result<CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(
      const std::string& bucket, const std::string& object, const std::string& upload_id,
      const CompleteMultipartUploadArgs& parts, const UserMeta* meta) = 0;
  // The first pair names the destination and the second pair names the object being copied.
  // Swapping them reverses the copy.
  virtual Result<CopyObjectResult> CopyObject(const std::string& bucket, const std::string& object,
                                              const std::string& source_bucket, const std::string& source_object,
                                              const CopyObjectArgs* args) = 0;
  virtual Error DeleteBucket(const std::string& bucket) = 0;
  virtual Error DeleteBucketLifecycle(const std::string& bucket) = 0;
  virtual Error DeleteBucketLogging(const std::string& bucket) = 0;
  // Takes the keys as a plain list. The result type carries per-key entries, which the JSON
  // mapping reads from "errors".
  virtual Result<DeleteMultipleObjectsResult> DeleteMultipleObjectsFromKeyList(const std::string& bucket,
                                                                                const std::vector<std::string>& keys) = 0;
  virtual Error DeleteObject(const std::string& bucket, const std::string& object) = 0;
  virtual Result<GetBucketAclResult> GetBucketAcl(const std::string& bucket) = 0;
  virtual Result<GetBucketLifecycleResult> GetBucketLifecycle(const std::string& bucket) = 0;
  virtual Result<std::string> GetBucketLocation(const std::string& bucket) = 0;
  virtual Result<GetBucketLoggingResult> GetBucketLogging(const std::string& bucket) = 0;
  virtual Result<std::string> GetBucketStorageclass(const std::string& bucket) = 0;
  // Ranges are passed as a list of int64_t values, and response headers are passed by pointer.
  virtual Result<GetObjectResult> GetObject(const std::string& bucket, const std::string& object,
                                            const ResponseHeaders* response_headers,
                                            const std::vector<int64_t>& ranges) = 0;
  virtual Result<GetObjectMetaResult> GetObjectMeta(const std::string& bucket, const std::string& object) = 0;
  virtual Error HeadBucket(const std::string& bucket) = 0;
  // Takes the content type as its own argument, apart from the args record.
  virtual Result<InitiateMultipartUploadResult> InitiateMultipartUpload(const std::string& bucket,
                                                                        const std::string& object,
                                                                        const std::string& content_type,
                                                                        const InitiateMultipartUploadArgs* args) = 0;
  virtual Result<ListBucketsResult> ListBuckets() = 0;
  virtual Result<ListObjectsResult> ListObjects(const std::string& bucket, const ListObjectsArgs* args) = 0;
  virtual Result<std::string> PutBucket(const std::string& bucket) = 0;
  // ACLs can be set in two ways: by a canned ACL name here, or from JSON text in the next
  // declaration.
  virtual Error PutBucketAclFromCanned(const std::string& bucket, const std::string& canned_acl) = 0;
  virtual Error PutBucketAclFromString(const std::string& bucket, const std::string& acl_json) = 0;
  virtual Error PutBucketLifecycleFromString(const std::string& bucket, const std::string& lifecycle_json) = 0;
  virtual Error PutBucketLoggingFromStruct(const std::string& bucket, const PutBucketLoggingArgs& args) = 0;
  virtual Error PutBucketStorageclass(const std::string& bucket, const std::string& storage_class) = 0;
  // Uploads from a file path, while PutObjectFromBytes sends bytes already held in memory.
  virtual Result<std::string> PutObjectFromFile(const std::string& bucket, const std::string& object,
                                                const std::string& file_name, const PutObjectArgs* args) = 0;
  // Like CopyObject, but the copy becomes a numbered part of an open multipart upload identified
  // by upload_id.
  virtual Result<CopyObjectResult> UploadPartCopy(const std::string& bucket, const std::string& object,
                                                  const std::string& source_bucket, const std::string& source_object,
                                                  const std::string& upload_id, int part_number,
                                                  const UploadPartCopyArgs* args) = 0;
  virtual Result<std::string> UploadPartFromBytes(const std::string& bucket, const std::string& object,
                                                  const std::string& upload_id, int part_number,
                                                  std::optional<std::string_view> bytes,
                                                  const UploadPartArgs* args) = 0;
  // Uploads a whole local file. The declaration gives no upload id or part number, so any split
  // into parts is chosen by the implementation.
  virtual Error UploadSuperFile(const std::string& bucket, const std::string& object, const std::string& file_name,
                                const std::string& storage_class) = 0;
  // One put of bytes held in memory (a stream read whole); a client that
  // cannot send them refuses rather than sending something else.
  virtual Result<std::string> PutObjectFromBytes(const std::string& bucket, const std::string& object,
                                                 std::string_view bytes, const PutObjectArgs* args) {
    (void)bucket, (void)object, (void)bytes, (void)args;
    // Any implementation that does not override this inherits the refusal; Client below overrides
    // it.
    return std::unexpected(Error::Client("PutObjectFromBytes is not supported by this client"));
  }
};

// The facade. Requests go through its service client, which it answers
// SendRequest and SendRequestFromBytes with.
class Client : public core::Client, public moxClientInterface {
 public:
  // Takes sole ownership of the service client. Zev, Endpoint, SetEndpoint and both send methods
  // dereference zev_ without a check, so it must not be null.
  explicit Client(std::unique_ptr<core::ZevClient> zev) : zev_(std::move(zev)) {}

  // The reference stays valid only while this Client is alive.
  core::ZevClient& Zev() { return *zev_; }
  // The endpoint may be switched while other threads send.
  std::string Endpoint() const { return zev_->GetEndpoint(); }
  // The endpoint is taken by value and moved, so a caller passing a temporary avoids a copy.
  void SetEndpoint(std::string endpoint) { zev_->SetEndpoint(std::move(endpoint)); }

  // Worker count and part size of UploadSuperFile.
  int64_t MaxParallel = 10;
  // 10485760 bytes is 10 × 1024 × 1024, that is 10 MiB. Both fields are public and can be changed
  // before calling UploadSuperFile.
  int64_t MultipartSize = 10485760;

  // Overrides core::Client, so this facade can stand wherever a core::Client is expected while
  // each request still goes out through zev_.
  Error SendRequest(core::ZevRequest& request, core::ZevResponse& response) override {
    return zev_->SendRequest(request, response);
  }
  // The same forwarding as SendRequest, but the request body is given as the content view.
  Error SendRequestFromBytes(core::ZevRequest& request, core::ZevResponse& response,
                             std::string_view content) override {
    return zev_->SendRequestFromBytes(request, response, content);
  }

  // These overrides are the facade's implementations of the interface operations above, with the
  // same arguments.
  Error AbortMultipartUpload(const std::string& bucket, const std::string& object,
                             const std::string& upload_id) override;
  Result<std::string> BasicGeneratePresignedUrl(const std::string& bucket, const std::string& object,
                                                int64_t expire_seconds) override;
  Error BasicGetObjectToFile(const std::string& bucket, const std::string& object, const std::string& path) override;
  Result<std::string> BasicUploadPart(const std::string& bucket, const std::string& object,
                                      const std::string& upload_id, int part_number, const core::Body& body) override;
  Result<CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(const std::string& bucket,
                                                                          const std::string& object,
                                                                          const std::string& upload_id,
                                                                          const CompleteMultipartUploadArgs& parts,
                                                                          const UserMeta* meta) override;
  Result<CopyObjectResult> CopyObject(const std::string& bucket, const std::string& object,
                                      const std::string& source_bucket, const std::string& source_object,
                                      const CopyObjectArgs* args) override;
  Error DeleteBucket(const std::string& bucket) override;
  Error DeleteBucketLifecycle(const std::string& bucket) override;
  Error DeleteBucketLogging(const std::string& bucket) override;
  Result<DeleteMultipleObjectsResult> DeleteMultipleObjectsFromKeyList(const std::string& bucket,
                                                                        const std::vector<std::string>& keys) override;
  Error DeleteObject(const std::string& bucket, const std::string& object) override;
  Result<GetBucketAclResult> GetBucketAcl(const std::string& bucket) override;
  Result<GetBucketLifecycleResult> GetBucketLifecycle(const std::string& bucket) override;
  Result<std::string> GetBucketLocation(const std::string& bucket) override;
  Result<GetBucketLoggingResult> GetBucketLogging(const std::string& bucket) override;
  Result<std::string> GetBucketStorageclass(const std::string& bucket) override;
  Result<GetObjectResult> GetObject(const std::string& bucket, const std::string& object,
                                    const ResponseHeaders* response_headers,
                                    const std::vector<int64_t>& ranges) override;
  Result<GetObjectMetaResult> GetObjectMeta(const std::string& bucket, const std::string& object) override;
  Error HeadBucket(const std::string& bucket) override;
  Result<InitiateMultipartUploadResult> InitiateMultipartUpload(const std::string& bucket, const std::string& object,
                                                                const std::string& content_type,
                                                                const InitiateMultipartUploadArgs* args) override;
  Result<ListBucketsResult> ListBuckets() override;
  Result<ListObjectsResult> ListObjects(const std::string& bucket, const ListObjectsArgs* args) override;
  Result<std::string> PutBucket(const std::string& bucket) override;
  Error PutBucketAclFromCanned(const std::string& bucket, const std::string& canned_acl) override;
  Error PutBucketAclFromString(const std::string& bucket, const std::string& acl_json) override;
  Error PutBucketLifecycleFromString(const std::string& bucket, const std::string& lifecycle_json) override;
  Error PutBucketLoggingFromStruct(const std::string& bucket, const PutBucketLoggingArgs& args) override;
  Error PutBucketStorageclass(const std::string& bucket, const std::string& storage_class) override;
  Result<std::string> PutObjectFromFile(const std::string& bucket, const std::string& object,
                                        const std::string& file_name, const PutObjectArgs* args) override;
  // Client overrides this, so it does not use the interface's refusing default.
  Result<std::string> PutObjectFromBytes(const std::string& bucket, const std::string& object, std::string_view bytes,
                                         const PutObjectArgs* args) override;
  Result<CopyObjectResult> UploadPartCopy(const std::string& bucket, const std::string& object,
                                          const std::string& source_bucket, const std::string& source_object,
                                          const std::string& upload_id, int part_number,
                                          const UploadPartCopyArgs* args) override;
  Result<std::string> UploadPartFromBytes(const std::string& bucket, const std::string& object,
                                          const std::string& upload_id, int part_number,
                                          std::optional<std::string_view> bytes, const UploadPartArgs* args) override;
  // Not resumable: one request up to MultipartSize, else a multipart upload
  // with MaxParallel workers that is aborted when a part fails.
  Error UploadSuperFile(const std::string& bucket, const std::string& object, const std::string& file_name,
                        const std::string& storage_class) override;

 private:
  // Owned solely by this Client and destroyed with it. Every send and endpoint call goes through
  // it.
  std::unique_ptr<core::ZevClient> zev_;
};

// Both keys empty: requests go unsigned. The endpoint defaults to the host of
// region "bj".
Result<std::shared_ptr<Client>> NewClient(const std::string& access_key_id, const std::string& secret_access_key,
                                          const std::string& endpoint);

}  // namespace rz::sdk::mox
