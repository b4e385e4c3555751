/*
 * Sends each bucket-bound service call to at most two endpoints. retryHandler first asks the
 * switcher to point the client at the bucket's cached endpoint and runs the call there. If there
 * is no cached endpoint, or WorthAnotherEndpoint accepts the failure, it has the switcher get the
 * bucket's region from the service and runs the call once more. FacadeSwitcher switches by
 * changing the endpoint of the same MoxFacade the wrapper calls through, so the endpoint is shared
 * state and each switch redirects the following calls. WithResult adapts value-returning calls to
 * retryHandler, while BasicUploadPart repeats the steps itself because its first attempt consumes
 * the body stream.
 */
#include "service/mox_client_wrapper.h"

#include <optional>
#include <utility>

#include "service/errors.h"
#include "util/log.h"

namespace rz::service {

namespace mox = sdk::mox;

namespace {

// Switches by changing the shared facade's endpoint through the modifiyMoxClientEndpointBy*
// functions, with config_ supplying the configured Domain and the endpoint cache. The wrapper
// calls through that same facade, so every switch here redirects its next call.
class FacadeSwitcher final : public EndpointSwitcher {
 public:
  FacadeSwitcher(FolderRef config, std::shared_ptr<MoxFacade> facade)
      : config_(std::move(config)), facade_(std::move(facade)) {}
  bool SwitchFromCache(const std::string& bucket) override {
    return modifiyMoxClientEndpointByBucketNameCache(*config_, *facade_, bucket);
  }
  Error SwitchFromService(const std::string& bucket) override {
    return modifiyMoxClientEndpointByBucketNameMox(*config_, *facade_, bucket);
  }
  Error SwitchForBucket(const std::string& bucket) override {
    return modifiyMoxClientEndpointByBucketName(*config_, *facade_, bucket);
  }
  // Answers false, and the caller gives up with the first error, in three cases: no Domain is
  // configured, the switch to the Domain returns an error, or the switch leaves the endpoint
  // unchanged. The cache entry is deleted only after the client has moved to the Domain, so a
  // later SwitchFromCache does not pick the stale endpoint again.
  bool ForgetCached(const std::string& bucket) override {
    auto domain = config_->settings()->GetDomain();
    if (!domain.found) return false;
    const std::string before = facade_->Endpoint();
    if (modifiyMoxClientEndpointByEndpoint(*config_, *facade_, domain.value)) return false;
    // The Domain itself unreachable: asking it again would only double the wait.
    if (facade_->Endpoint() == before) return false;
    // A missing cache is skipped, and the result of Delete is ignored because the client has
    // already moved.
    if (config_->endpointCache) (void)config_->endpointCache->Delete(bucket);
    return true;
  }

 private:
  FolderRef config_;
  std::shared_ptr<MoxFacade> facade_;
};

// Only a service refusal other than InvalidArgument may be an endpoint problem;
// no answer at all from a cached endpoint may be a stale entry.
bool WorthAnotherEndpoint(const Error& err) {
  // For example, an InvalidArgument refusal gives false, so retryHandler returns it after one
  // attempt. A call that never got an answer gives true whatever its kind.
  return (err.IsService() && err.code() != InvalidArgument) || err.NeverAnswered();
}

// Runs one wrapped call whose result is a value.
template <typename T, typename Call>
Result<T> WithResult(moxClientWrapper& w, const std::string& bucket, Call call) {
  // Only a successful attempt fills this. If the first attempt fails and the second succeeds, the
  // second one's value is kept.
  std::optional<T> ret;
  Error err = w.retryHandler(bucket, [&](moxClientInterface& c) -> Error {
    auto r = call(c);
    if (!r) return r.error();
    ret = std::move(*r);
    return {};
  });
  // An empty err means the attempt that ended the run took the lambda's success branch, so ret
  // holds a value here.
  if (err) return std::unexpected(err);
  return std::move(*ret);
}

}  // namespace

std::shared_ptr<EndpointSwitcher> NewFacadeSwitcher(FolderRef config, std::shared_ptr<MoxFacade> facade) {
  return std::make_shared<FacadeSwitcher>(std::move(config), std::move(facade));
}

// The one facade serves as client_ and as the switcher's target, so the switcher's endpoint
// changes decide where client_ sends calls.
moxClientWrapper::moxClientWrapper(FolderRef config, std::shared_ptr<MoxFacade> facade)
    : facade_(facade), client_(facade), switcher_(NewFacadeSwitcher(std::move(config), facade)) {}

// facade_ stays null, so moxClient() answers null for a wrapper built this way.
moxClientWrapper::moxClientWrapper(std::shared_ptr<moxClientInterface> client,
                                   std::shared_ptr<EndpointSwitcher> switcher)
    : client_(std::move(client)), switcher_(std::move(switcher)) {}

// Traced cases: a cache hit whose call succeeds takes one attempt. A hit refused with
// InvalidArgument returns that error at once. A hit refused by the service for another reason goes
// on to the region query. A hit that never answered goes on only if ForgetCached moved the client
// to the Domain. A cache miss goes straight to the region query with first empty.
Error moxClientWrapper::retryHandler(const std::string& bucket,
                                     const std::function<Error(moxClientInterface&)>& call) {
  RZ_INFOF("retry process handler");
  Error first;
  if (switcher_->SwitchFromCache(bucket)) {
    first = call(*client_);
    if (!first) return {};
    if (!WorthAnotherEndpoint(first)) return first;
    if (first.NeverAnswered() && !switcher_->ForgetCached(bucket)) return first;
  }
  RZ_DEBUGF("First process failed or can't get endpoint of bucket from cache, error: %s", first.text());
  // If the region query fails, the first attempt's error is returned rather than the switch error.
  // On a cache miss first is empty, so the switch error is returned and no attempt is made at all.
  if (Error switched = switcher_->SwitchFromService(bucket)) return first ? first : switched;
  // This is the second and last attempt, and its error, not the first, is what the caller gets.
  return call(*client_);
}

// This runs retryHandler's steps inline instead of calling it, because the body has to be rebuilt
// between the two attempts.
Result<std::string> moxClientWrapper::BasicUploadPart(const std::string& bucket, const std::string& object,
                                                      const std::string& upload_id, int part_number,
                                                      const sdk::core::Body& body) {
  // A refused first attempt is sent again from the copy, without the source.
  auto tee = std::make_shared<sdk::TeeReader>(body.Stream());
  // part reads the source through the tee. On a cache miss the single attempt reads it that way
  // and nothing is drained.
  sdk::core::Body part(tee, body.Size(), body.ContentMD5());
  Error first;
  if (switcher_->SwitchFromCache(bucket)) {
    auto etag = client_->BasicUploadPart(bucket, object, upload_id, part_number, part);
    if (etag) return etag;
    first = etag.error();
    if (!WorthAnotherEndpoint(first)) return std::unexpected(first);
    if (first.NeverAnswered() && !switcher_->ForgetCached(bucket)) return std::unexpected(first);
    // Drain gives the part's bytes as one string for the second attempt. If it fails, that error
    // is returned and the region query is never made.
    auto whole = tee->Drain();
    if (!whole) return std::unexpected(whole.error());
    part.SetStream(std::make_shared<sdk::StringReader>(std::move(*whole)));
  }
  RZ_DEBUGF("First process failed or can't get endpoint of bucket from cache, error: %s", first.text());
  // As in retryHandler, the first attempt's error is preferred over the switch error.
  if (Error switched = switcher_->SwitchFromService(bucket)) return std::unexpected(first ? first : switched);
  return client_->BasicUploadPart(bucket, object, upload_id, part_number, part);
}

Result<std::string> moxClientWrapper::BasicGeneratePresignedUrl(const std::string& bucket,
                                                                const std::string& object, int64_t expire_seconds) {
  // The URL is still made on the current endpoint when the bucket's is unknown.
  (void)switcher_->SwitchForBucket(bucket);
  return client_->BasicGeneratePresignedUrl(bucket, object, expire_seconds);
}

// These four calls do no switching and no retry. They run on whatever endpoint the last switch
// left the shared client on.
Error moxClientWrapper::HeadBucket(const std::string& bucket) { return client_->HeadBucket(bucket); }
Result<mox::ListBucketsResult> moxClientWrapper::ListBuckets() { return client_->ListBuckets(); }
Result<std::string> moxClientWrapper::PutBucket(const std::string& bucket) { return client_->PutBucket(bucket); }
Result<std::string> moxClientWrapper::GetBucketLocation(const std::string& bucket) {
  return client_->GetBucketLocation(bucket);
}

Error moxClientWrapper::AbortMultipartUpload(const std::string& bucket, const std::string& object,
                                             const std::string& upload_id) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.AbortMultipartUpload(bucket, object, upload_id); });
}

Error moxClientWrapper::BasicGetObjectToFile(const std::string& bucket, const std::string& object,
                                             const std::string& path) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.BasicGetObjectToFile(bucket, object, path); });
}

Result<mox::CompleteMultipartUploadResult> moxClientWrapper::CompleteMultipartUploadFromStruct(
    const std::string& bucket, const std::string& object, const std::string& upload_id,
    const mox::CompleteMultipartUploadArgs& parts, const mox::UserMeta* meta) {
  // WithResult supplies the retry. The by-reference captures stay valid because retryHandler runs
  // every attempt before this method returns.
  return WithResult<mox::CompleteMultipartUploadResult>(*this, bucket, [&](moxClientInterface& c) {
    return c.CompleteMultipartUploadFromStruct(bucket, object, upload_id, parts, meta);
  });
}

Result<mox::CopyObjectResult> moxClientWrapper::CopyObject(const std::string& bucket, const std::string& object,
                                                           const std::string& source_bucket,
                                                           const std::string& source_object,
                                                           const mox::CopyObjectArgs* args) {
  return WithResult<mox::CopyObjectResult>(*this, bucket, [&](moxClientInterface& c) {
    return c.CopyObject(bucket, object, source_bucket, source_object, args);
  });
}

Error moxClientWrapper::DeleteBucket(const std::string& bucket) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.DeleteBucket(bucket); });
}

Error moxClientWrapper::DeleteBucketLifecycle(const std::string& bucket) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.DeleteBucketLifecycle(bucket); });
}

Error moxClientWrapper::DeleteBucketLogging(const std::string& bucket) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.DeleteBucketLogging(bucket); });
}

Result<mox::DeleteMultipleObjectsResult> moxClientWrapper::DeleteMultipleObjectsFromKeyList(
    const std::string& bucket, const std::vector<std::string>& keys) {
  return WithResult<mox::DeleteMultipleObjectsResult>(
      *this, bucket, [&](moxClientInterface& c) -> Result<mox::DeleteMultipleObjectsResult> {
        // The end-of-input mapping happens inside the attempt, so that answer counts as success
        // and never leads to a second endpoint.
        auto r = c.DeleteMultipleObjectsFromKeyList(bucket, keys);
        // An empty answer means every key went.
        if (!r && r.error().IsEndOfInput()) return mox::DeleteMultipleObjectsResult{};
        return r;
      });
}

Error moxClientWrapper::DeleteObject(const std::string& bucket, const std::string& object) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.DeleteObject(bucket, object); });
}

Result<mox::GetBucketAclResult> moxClientWrapper::GetBucketAcl(const std::string& bucket) {
  return WithResult<mox::GetBucketAclResult>(*this, bucket,
                                             [&](moxClientInterface& c) { return c.GetBucketAcl(bucket); });
}

Result<mox::GetBucketLifecycleResult> moxClientWrapper::GetBucketLifecycle(const std::string& bucket) {
  return WithResult<mox::GetBucketLifecycleResult>(
      *this, bucket, [&](moxClientInterface& c) { return c.GetBucketLifecycle(bucket); });
}

Result<mox::GetBucketLoggingResult> moxClientWrapper::GetBucketLogging(const std::string& bucket) {
  return WithResult<mox::GetBucketLoggingResult>(*this, bucket,
                                                 [&](moxClientInterface& c) { return c.GetBucketLogging(bucket); });
}

Result<std::string> moxClientWrapper::GetBucketStorageclass(const std::string& bucket) {
  return WithResult<std::string>(*this, bucket, [&](moxClientInterface& c) { return c.GetBucketStorageclass(bucket); });
}

Result<mox::GetObjectResult> moxClientWrapper::GetObject(const std::string& bucket, const std::string& object,
                                                         const mox::ResponseHeaders* response_headers,
                                                         const std::vector<int64_t>& ranges) {
  return WithResult<mox::GetObjectResult>(
      *this, bucket, [&](moxClientInterface& c) { return c.GetObject(bucket, object, response_headers, ranges); });
}

Result<mox::GetObjectMetaResult> moxClientWrapper::GetObjectMeta(const std::string& bucket,
                                                                 const std::string& object) {
  return WithResult<mox::GetObjectMetaResult>(*this, bucket,
                                              [&](moxClientInterface& c) { return c.GetObjectMeta(bucket, object); });
}

Result<mox::InitiateMultipartUploadResult> moxClientWrapper::InitiateMultipartUpload(
    const std::string& bucket, const std::string& object, const std::string& content_type,
    const mox::InitiateMultipartUploadArgs* args) {
  return WithResult<mox::InitiateMultipartUploadResult>(*this, bucket, [&](moxClientInterface& c) {
    return c.InitiateMultipartUpload(bucket, object, content_type, args);
  });
}

Result<mox::ListObjectsResult> moxClientWrapper::ListObjects(const std::string& bucket,
                                                             const mox::ListObjectsArgs* args) {
  return WithResult<mox::ListObjectsResult>(*this, bucket,
                                            [&](moxClientInterface& c) { return c.ListObjects(bucket, args); });
}

Error moxClientWrapper::PutBucketAclFromCanned(const std::string& bucket, const std::string& canned_acl) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.PutBucketAclFromCanned(bucket, canned_acl); });
}

Error moxClientWrapper::PutBucketAclFromString(const std::string& bucket, const std::string& acl_json) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.PutBucketAclFromString(bucket, acl_json); });
}

Error moxClientWrapper::PutBucketLifecycleFromString(const std::string& bucket, const std::string& lifecycle_json) {
  return retryHandler(bucket,
                      [&](moxClientInterface& c) { return c.PutBucketLifecycleFromString(bucket, lifecycle_json); });
}

Error moxClientWrapper::PutBucketLoggingFromStruct(const std::string& bucket, const mox::PutBucketLoggingArgs& args) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.PutBucketLoggingFromStruct(bucket, args); });
}

Error moxClientWrapper::PutBucketStorageclass(const std::string& bucket, const std::string& storage_class) {
  return retryHandler(bucket, [&](moxClientInterface& c) { return c.PutBucketStorageclass(bucket, storage_class); });
}

Result<std::string> moxClientWrapper::PutObjectFromFile(const std::string& bucket, const std::string& object,
                                                        const std::string& file_name,
                                                        const mox::PutObjectArgs* args) {
  return WithResult<std::string>(
      *this, bucket, [&](moxClientInterface& c) { return c.PutObjectFromFile(bucket, object, file_name, args); });
}

Result<std::string> moxClientWrapper::PutObjectFromBytes(const std::string& bucket, const std::string& object,
                                                         std::string_view bytes, const mox::PutObjectArgs* args) {
  // bytes is captured by reference, so a second attempt sends the same bytes again.
  return WithResult<std::string>(
      *this, bucket, [&](moxClientInterface& c) { return c.PutObjectFromBytes(bucket, object, bytes, args); });
}

// The destination bucket decides the endpoint of a part copy.
Result<mox::CopyObjectResult> moxClientWrapper::UploadPartCopy(const std::string& bucket, const std::string& object,
                                                               const std::string& source_bucket,
                                                               const std::string& source_object,
                                                               const std::string& upload_id, int part_number,
                                                               const mox::UploadPartCopyArgs* args) {
  return WithResult<mox::CopyObjectResult>(*this, bucket, [&](moxClientInterface& c) {
    return c.UploadPartCopy(bucket, object, source_bucket, source_object, upload_id, part_number, args);
  });
}

Result<std::string> moxClientWrapper::UploadPartFromBytes(const std::string& bucket, const std::string& object,
                                                          const std::string& upload_id, int part_number,
                                                          std::optional<std::string_view> bytes,
                                                          const mox::UploadPartArgs* args) {
  return WithResult<std::string>(*this, bucket, [&](moxClientInterface& c) {
    return c.UploadPartFromBytes(bucket, object, upload_id, part_number, bytes, args);
  });
}

Error moxClientWrapper::UploadSuperFile(const std::string& bucket, const std::string& object,
                                        const std::string& file_name, const std::string& storage_class) {
  // A failed first attempt runs the whole UploadSuperFile again, from the start, on the new
  // endpoint.
  return retryHandler(bucket,
                      [&](moxClientInterface& c) { return c.UploadSuperFile(bucket, object, file_name, storage_class); });
}

}  // namespace rz::service
