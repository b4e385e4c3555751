// The service client as the command layer sees it when auto switch domain is
// on: before each bucket-bound call it points the shared facade at the bucket's
// cached endpoint, and after a service error (other than InvalidArgument), or
// when the cached endpoint never answered, it asks the service for the
// bucket's region, switches and tries exactly once more. Errors are handed back unchanged. Safe to share between workers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/mox_client_process.h"

namespace rz::service {

// How the wrapper moves its client between endpoints; a seam so the retry
// steps can be exercised without a service.
class EndpointSwitcher {
 public:
  virtual ~EndpointSwitcher() = default;
  // True only when the cache knows the bucket and the client now points there.
  virtual bool SwitchFromCache(const std::string& bucket) = 0;
  // Region query, cache refresh, switch.
  virtual Error SwitchFromService(const std::string& bucket) = 0;
  // The cached endpoint gave no answer: unless it is the configured Domain
  // itself, deletes the entry, points the client back at the Domain, where
  // the region query goes, and answers true.
  virtual bool ForgetCached(const std::string& bucket) = 0;
  // The cache, else the service.
  virtual Error SwitchForBucket(const std::string& bucket) = 0;
};

// The switcher over a facade (modifiyMoxClientEndpointBy*).
std::shared_ptr<EndpointSwitcher> NewFacadeSwitcher(FolderRef config, std::shared_ptr<MoxFacade> facade);

class moxClientWrapper final : public moxClientInterface {
 public:
  moxClientWrapper(FolderRef config, std::shared_ptr<MoxFacade> facade);
  // Any client with any switcher (tests).
  moxClientWrapper(std::shared_ptr<moxClientInterface> client, std::shared_ptr<EndpointSwitcher> switcher);

  // The facade it drives; null when built over another client.
  const std::shared_ptr<MoxFacade>& moxClient() const { return facade_; }

  // One wrapped call: at most two attempts, the second only after the service
  // named the bucket's region. call returns the attempt's error.
  Error retryHandler(const std::string& bucket, const std::function<Error(moxClientInterface&)>& call);

  Error AbortMultipartUpload(const std::string& bucket, const std::string& object,
                             const std::string& upload_id) override;
  Result<std::string> BasicGeneratePresignedUrl(const std::string& bucket, const std::string& object,
                                                int64_t expire_seconds) override;
  Error BasicGetObjectToFile(const std::string& bucket, const std::string& object, const std::string& path) override;
  Result<std::string> BasicUploadPart(const std::string& bucket, const std::string& object,
                                      const std::string& upload_id, int part_number,
                                      const sdk::core::Body& body) override;
  Result<sdk::mox::CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(
      const std::string& bucket, const std::string& object, const std::string& upload_id,
      const sdk::mox::CompleteMultipartUploadArgs& parts, const sdk::mox::UserMeta* meta) override;
  Result<sdk::mox::CopyObjectResult> CopyObject(const std::string& bucket, const std::string& object,
                                                const std::string& source_bucket, const std::string& source_object,
                                                const sdk::mox::CopyObjectArgs* args) override;
  Error DeleteBucket(const std::string& bucket) override;
  Error DeleteBucketLifecycle(const std::string& bucket) override;
  Error DeleteBucketLogging(const std::string& bucket) override;
  Result<sdk::mox::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromKeyList(
      const std::string& bucket, const std::vector<std::string>& keys) override;
  Error DeleteObject(const std::string& bucket, const std::string& object) override;
  Result<sdk::mox::GetBucketAclResult> GetBucketAcl(const std::string& bucket) override;
  Result<sdk::mox::GetBucketLifecycleResult> GetBucketLifecycle(const std::string& bucket) override;
  Result<std::string> GetBucketLocation(const std::string& bucket) override;
  Result<sdk::mox::GetBucketLoggingResult> GetBucketLogging(const std::string& bucket) override;
  Result<std::string> GetBucketStorageclass(const std::string& bucket) override;
  Result<sdk::mox::GetObjectResult> GetObject(const std::string& bucket, const std::string& object,
                                              const sdk::mox::ResponseHeaders* response_headers,
                                              const std::vector<int64_t>& ranges) override;
  Result<sdk::mox::GetObjectMetaResult> GetObjectMeta(const std::string& bucket, const std::string& object) override;
  Error HeadBucket(const std::string& bucket) override;
  Result<sdk::mox::InitiateMultipartUploadResult> InitiateMultipartUpload(
      const std::string& bucket, const std::string& object, const std::string& content_type,
      const sdk::mox::InitiateMultipartUploadArgs* args) override;
  Result<sdk::mox::ListBucketsResult> ListBuckets() override;
  Result<sdk::mox::ListObjectsResult> ListObjects(const std::string& bucket,
                                                  const sdk::mox::ListObjectsArgs* args) override;
  Result<std::string> PutBucket(const std::string& bucket) override;
  Error PutBucketAclFromCanned(const std::string& bucket, const std::string& canned_acl) override;
  Error PutBucketAclFromString(const std::string& bucket, const std::string& acl_json) override;
  Error PutBucketLifecycleFromString(const std::string& bucket, const std::string& lifecycle_json) override;
  Error PutBucketLoggingFromStruct(const std::string& bucket, const sdk::mox::PutBucketLoggingArgs& args) override;
  Error PutBucketStorageclass(const std::string& bucket, const std::string& storage_class) override;
  Result<std::string> PutObjectFromFile(const std::string& bucket, const std::string& object,
                                        const std::string& file_name, const sdk::mox::PutObjectArgs* args) override;
  Result<std::string> PutObjectFromBytes(const std::string& bucket, const std::string& object, std::string_view bytes,
                                         const sdk::mox::PutObjectArgs* args) override;
  Result<sdk::mox::CopyObjectResult> UploadPartCopy(const std::string& bucket, const std::string& object,
                                                    const std::string& source_bucket,
                                                    const std::string& source_object, const std::string& upload_id,
                                                    int part_number, const sdk::mox::UploadPartCopyArgs* args) override;
  Result<std::string> UploadPartFromBytes(const std::string& bucket, const std::string& object,
                                          const std::string& upload_id, int part_number,
                                          std::optional<std::string_view> bytes,
                                          const sdk::mox::UploadPartArgs* args) override;
  Error UploadSuperFile(const std::string& bucket, const std::string& object, const std::string& file_name,
                        const std::string& storage_class) override;

 private:
  std::shared_ptr<MoxFacade> facade_;
  std::shared_ptr<moxClientInterface> client_;
  std::shared_ptr<EndpointSwitcher> switcher_;
};

}  // namespace rz::service
