// A scripted stand-in for the service client: every operation fails with
// "not scripted" unless a test sets its behaviour, and every call is counted.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sdk/mox/client.h"

namespace rz::test {

namespace mox = sdk::mox;

// FakeClient: each override here first records its own name in calls. It then returns what the
// matching scripted member gives, or Unscripted's error when that member is empty.
// BasicGeneratePresignedUrl needs no script, and the bucket, key, upload id and most other
// arguments never reach a script. A test sets only the members its code path touches, and an
// unexpected call shows up both as a "not scripted" error and as a count.
class FakeClient : public mox::moxClientInterface {
 public:
  // Keyed by the method name exactly as each override spells it. A method never called has no
  // entry, so reading with at() throws while operator[] adds a zero.
  std::map<std::string, int> calls;
  // Answers of DeleteBucket in order; the last one repeats.
  std::deque<Error> deleteBucket;
  // Gets only the body: bucket, key, upload id and part number are dropped, so a script cannot
  // tell parts apart by their number.
  std::function<Result<std::string>(const sdk::core::Body&)> uploadPart;
  // Gets the key list unchanged; the bucket is not passed on.
  std::function<Result<mox::DeleteMultipleObjectsResult>(const std::vector<std::string>&)> multiDelete;
  // Gets the ListObjectsArgs that ListObjects was handed; the bucket is not passed on.
  std::function<Result<mox::ListObjectsResult>(const mox::ListObjectsArgs&)> listObjects;
  // Gets only the requested ranges; bucket, key and response headers are dropped.
  std::function<Result<mox::GetObjectResult>(const std::vector<int64_t>&)> getObject;
  // Takes no arguments, so every key gets the same answer.
  std::function<Result<mox::GetObjectMetaResult>()> getObjectMeta;
  std::function<Error()> headBucket;
  // Unlike most scripts, this one sees both the bucket and the key.
  std::function<Error(const std::string& bucket, const std::string& key)> deleteObject;

  // The single error every unscripted call returns, so a test can match on its message.
  static Error Unscripted() { return Error::Message("not scripted"); }

  Error AbortMultipartUpload(const std::string&, const std::string&, const std::string&) override {
    // Comma operator: Count runs first and its void result is discarded, then Unscripted's error
    // is returned, so even unscripted calls are counted.
    return Count("AbortMultipartUpload"), Unscripted();
  }
  Result<std::string> BasicGeneratePresignedUrl(const std::string& b, const std::string& o, int64_t e) override {
    Count("BasicGeneratePresignedUrl");
    // Needs no script: ("b", "k", 60) gives "b/k?60".
    return b + "/" + o + "?" + std::to_string(e);
  }
  Error BasicGetObjectToFile(const std::string&, const std::string&, const std::string&) override {
    return Count("BasicGetObjectToFile"), Unscripted();
  }
  Result<std::string> BasicUploadPart(const std::string&, const std::string&, const std::string&, int,
                                      const sdk::core::Body& body) override {
    Count("BasicUploadPart");
    // std::unexpected wraps the error so it converts to the failed Result; the Error-returning
    // overrides return it bare.
    return uploadPart ? uploadPart(body) : std::unexpected(Unscripted());
  }
  Result<mox::CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(
      const std::string&, const std::string&, const std::string&, const mox::CompleteMultipartUploadArgs&,
      const mox::UserMeta*) override {
    return Count("CompleteMultipartUploadFromStruct"), std::unexpected(Unscripted());
  }
  Result<mox::CopyObjectResult> CopyObject(const std::string&, const std::string&, const std::string&,
                                           const std::string&, const mox::CopyObjectArgs*) override {
    return Count("CopyObject"), std::unexpected(Unscripted());
  }
  // The front answer is popped only while another follows it. With {A, B} the calls give A, then
  // B, then B again from then on; an empty deque gives "not scripted".
  Error DeleteBucket(const std::string&) override {
    Count("DeleteBucket");
    if (deleteBucket.empty()) return Unscripted();
    Error e = deleteBucket.front();
    if (deleteBucket.size() > 1) deleteBucket.pop_front();
    return e;
  }
  Error DeleteBucketLifecycle(const std::string&) override { return Count("DeleteBucketLifecycle"), Unscripted(); }
  Error DeleteBucketLogging(const std::string&) override { return Count("DeleteBucketLogging"), Unscripted(); }
  Result<mox::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromKeyList(
      const std::string&, const std::vector<std::string>& keys) override {
    Count("DeleteMultipleObjectsFromKeyList");
    return multiDelete ? multiDelete(keys) : std::unexpected(Unscripted());
  }
  Error DeleteObject(const std::string& bucket, const std::string& key) override {
    Count("DeleteObject");
    return deleteObject ? deleteObject(bucket, key) : Unscripted();
  }
  Result<mox::GetBucketAclResult> GetBucketAcl(const std::string&) override {
    return Count("GetBucketAcl"), std::unexpected(Unscripted());
  }
  Result<mox::GetBucketLifecycleResult> GetBucketLifecycle(const std::string&) override {
    return Count("GetBucketLifecycle"), std::unexpected(Unscripted());
  }
  Result<std::string> GetBucketLocation(const std::string&) override {
    return Count("GetBucketLocation"), std::unexpected(Unscripted());
  }
  Result<mox::GetBucketLoggingResult> GetBucketLogging(const std::string&) override {
    return Count("GetBucketLogging"), std::unexpected(Unscripted());
  }
  Result<std::string> GetBucketStorageclass(const std::string&) override {
    return Count("GetBucketStorageclass"), std::unexpected(Unscripted());
  }
  Result<mox::GetObjectResult> GetObject(const std::string&, const std::string&, const mox::ResponseHeaders*,
                                         const std::vector<int64_t>& ranges) override {
    Count("GetObject");
    return getObject ? getObject(ranges) : std::unexpected(Unscripted());
  }
  Result<mox::GetObjectMetaResult> GetObjectMeta(const std::string&, const std::string&) override {
    Count("GetObjectMeta");
    // Counted before the script runs, so a call still counts when the script fails.
    return getObjectMeta ? getObjectMeta() : std::unexpected(Unscripted());
  }
  Error HeadBucket(const std::string&) override {
    Count("HeadBucket");
    // headBucket takes no arguments, so every bucket gets the same answer.
    return headBucket ? headBucket() : Unscripted();
  }
  Result<mox::InitiateMultipartUploadResult> InitiateMultipartUpload(const std::string&, const std::string&,
                                                                     const std::string&,
                                                                     const mox::InitiateMultipartUploadArgs*) override {
    return Count("InitiateMultipartUpload"), std::unexpected(Unscripted());
  }
  Result<mox::ListBucketsResult> ListBuckets() override { return Count("ListBuckets"), std::unexpected(Unscripted()); }
  Result<mox::ListObjectsResult> ListObjects(const std::string&, const mox::ListObjectsArgs* args) override {
    Count("ListObjects");
    return listObjects ? listObjects(*args) : std::unexpected(Unscripted());
  }
  Result<std::string> PutBucket(const std::string&) override { return Count("PutBucket"), std::unexpected(Unscripted()); }
  Error PutBucketAclFromCanned(const std::string&, const std::string&) override {
    return Count("PutBucketAclFromCanned"), Unscripted();
  }
  Error PutBucketAclFromString(const std::string&, const std::string&) override {
    return Count("PutBucketAclFromString"), Unscripted();
  }
  Error PutBucketLifecycleFromString(const std::string&, const std::string&) override {
    return Count("PutBucketLifecycleFromString"), Unscripted();
  }
  Error PutBucketLoggingFromStruct(const std::string&, const mox::PutBucketLoggingArgs&) override {
    return Count("PutBucketLoggingFromStruct"), Unscripted();
  }
  Error PutBucketStorageclass(const std::string&, const std::string&) override {
    return Count("PutBucketStorageclass"), Unscripted();
  }
  Result<std::string> PutObjectFromFile(const std::string&, const std::string&, const std::string&,
                                        const mox::PutObjectArgs*) override {
    return Count("PutObjectFromFile"), std::unexpected(Unscripted());
  }
  Result<mox::CopyObjectResult> UploadPartCopy(const std::string&, const std::string&, const std::string&,
                                               const std::string&, const std::string&, int,
                                               const mox::UploadPartCopyArgs*) override {
    return Count("UploadPartCopy"), std::unexpected(Unscripted());
  }
  Result<std::string> UploadPartFromBytes(const std::string&, const std::string&, const std::string&, int,
                                          std::optional<std::string_view>, const mox::UploadPartArgs*) override {
    return Count("UploadPartFromBytes"), std::unexpected(Unscripted());
  }
  Error UploadSuperFile(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return Count("UploadSuperFile"), Unscripted();
  }

 private:
  // operator[] starts a new name at zero, so the first call leaves 1.
  void Count(const std::string& name) { ++calls[name]; }
};

}  // namespace rz::test
