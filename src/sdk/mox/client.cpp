/*
 * Implements the storage client. NewClient builds a configured core::ZevClient, and most Client
 * methods forward to the api functions with *this as the sending client. Before forwarding, they
 * turn caller input (files, byte strings, structs, key lists) into a core::Body.
 * BasicGetObjectToFile streams a download to a file in fixed-size chunks. UploadSuperFile chooses
 * between a single PUT and a parallel multipart upload: worker threads claim part numbers from a
 * shared atomic counter and record ETags under a mutex, and the upload is then completed, or
 * aborted on the first failure.
 */
#include "sdk/mox/client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "sdk/mox/service_hosts.h"
#include "sdk/mox/json.h"
#include "platform/files.h"
#include "util/file.h"
#include "util/log.h"
#include "util/run_end.h"

namespace rz::sdk::mox {

namespace {

// Builds the copy_source form that api::CopyObject and api::UploadPartCopy expect. For example,
// bucket "b" and object "k/x" give "/b/k/x"; the object is not encoded here.
std::string CopySource(const std::string& bucket, const std::string& object) { return "/" + bucket + "/" + object; }

// Keeps only the failure of a string result, so an ETag result can be returned where an Error is
// expected. A success gives an empty Error.
Error ErrorOf(const Result<std::string>& r) { return r ? Error() : r.error(); }

}  // namespace

Result<std::shared_ptr<Client>> NewClient(const std::string& access_key_id, const std::string& secret_access_key,
                                          const std::string& endpoint) {
  core::ZevClientConfiguration config;
  // Both keys empty means no credentials. If exactly one key is empty, the call is refused with a
  // message naming the missing one.
  if (access_key_id.empty() != secret_access_key.empty()) {
    return std::unexpected(Error::Message(access_key_id.empty() ? "accessKeyId should not be empty"
                                                                : "secretKey should not be empty"));
  }
  // Credentials are set only when both keys are given; the third field is left empty.
  if (!access_key_id.empty()) config.Credentials = auth::ZevCredentials{access_key_id, secret_access_key, ""};
  config.SignOption = auth::SignOptions{auth::DEFAULT_HEADERS_TO_SIGN(), 0, auth::DEFAULT_EXPIRE_SECONDS};
  // An empty endpoint falls back to kDefaultDomain. The region is always kDefaultRegion.
  config.Endpoint = endpoint.empty() ? std::string(sdk::mox::kDefaultDomain) : endpoint;
  config.Region = sdk::mox::kDefaultRegion;
  config.UserAgent = core::DEFAULT_USER_AGENT();
  config.Retry = core::DEFAULT_RETRY_POLICY();
  // 1200000 milliseconds is 20 minutes.
  config.ConnectionTimeoutInMillis = 1200000;
  // The configuration is moved into the ZevClient together with a ZevV1Signer.
  // BasicGeneratePresignedUrl later reads both back through zev_.
  auto zev = std::make_unique<core::ZevClient>(std::move(config), std::make_shared<auth::ZevV1Signer>());
  return std::make_shared<Client>(std::move(zev));
}

Error Client::AbortMultipartUpload(const std::string& bucket, const std::string& object,
                                   const std::string& upload_id) {
  return api::AbortMultipartUpload(*this, bucket, object, upload_id);
}

Result<std::string> Client::BasicGeneratePresignedUrl(const std::string& bucket, const std::string& object,
                                                      int64_t expire_seconds) {
  // Signs a GET URL from a snapshot of the configuration, with no extra headers or parameters, and
  // sends nothing.
  return api::GeneratePresignedUrl(zev_->Snapshot(), *zev_->Signer, bucket, object, expire_seconds, "GET", nullptr, nullptr);
}

Error Client::BasicGetObjectToFile(const std::string& bucket, const std::string& object, const std::string& path) {
  auto result = api::GetObject(*this, bucket, object, nullptr, {});
  if (!result) return result.error();
  CloseOnExit closer{result->Body};
  auto file = util::File::Open(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, 0644);
  if (!file) return file.error();

  // Reads exactly BodyLength bytes in chunks of at most 256 KiB. For example, a 600 KiB body takes
  // reads of 256, 256 and 88 KiB.
  const int64_t want = result->BodyLength;
  int64_t written = 0;
  std::string buf(256 * 1024, '\0');
  while (written < want) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), want - written));
    auto n = result->Body->Read(buf.data(), chunk);
    if (!n) return n.error();
    // A read of zero bytes before BodyLength is reached means the body ended early. It is reported
    // as end of input, which also stops the loop from spinning.
    if (*n == 0) return Error::EndOfInput();
    // WriteAll returns an errno value, with 0 meaning success. A non-zero value becomes a write
    // error that names the path.
    if (const int err = platform::WriteAll(file->fd(), buf.data(), *n); err != 0) {
      return Error::FromErrno("write", path, err);
    }
    written += static_cast<int64_t>(*n);
  }
  if (written != want) return Error::Message("written content size does not match the response content");
  // Closing the file is the last step, so a failed close becomes the result.
  return file->Close();
}

Result<std::string> Client::BasicUploadPart(const std::string& bucket, const std::string& object,
                                            const std::string& upload_id, int part_number, const core::Body& body) {
  return api::UploadPart(*this, bucket, object, upload_id, part_number, &body, nullptr);
}

Result<CompleteMultipartUploadResult> Client::CompleteMultipartUploadFromStruct(
    const std::string& bucket, const std::string& object, const std::string& upload_id,
    const CompleteMultipartUploadArgs& parts, const UserMeta* meta) {
  // The part list is encoded as JSON into a body owned by this frame, so &*body stays valid for
  // the whole call.
  auto body = core::NewBodyFromBytes(ToJson(parts));
  if (!body) return std::unexpected(body.error());
  return api::CompleteMultipartUpload(*this, bucket, object, upload_id, &*body, meta);
}

Result<CopyObjectResult> Client::CopyObject(const std::string& bucket, const std::string& object,
                                            const std::string& source_bucket, const std::string& source_object,
                                            const CopyObjectArgs* args) {
  return api::CopyObject(*this, bucket, object, CopySource(source_bucket, source_object), args);
}

Error Client::DeleteBucket(const std::string& bucket) { return api::DeleteBucket(*this, bucket); }
Error Client::DeleteBucketLifecycle(const std::string& bucket) { return api::DeleteBucketLifecycle(*this, bucket); }
Error Client::DeleteBucketLogging(const std::string& bucket) { return api::DeleteBucketLogging(*this, bucket); }

Result<DeleteMultipleObjectsResult> Client::DeleteMultipleObjectsFromKeyList(const std::string& bucket,
                                                                              const std::vector<std::string>& keys) {
  // An empty key list is refused before anything is encoded or sent.
  if (keys.empty()) return std::unexpected(Error::Message("the key list to be deleted is empty"));
  DeleteMultipleObjectsArgs args;
  // Objects is optional; emplace makes the list present before the keys are appended.
  args.Objects.emplace();
  for (const auto& key : keys) args.Objects->push_back({key});
  auto body = core::NewBodyFromBytes(ToJson(args));
  if (!body) return std::unexpected(body.error());
  return api::DeleteMultipleObjects(*this, bucket, &*body);
}

Error Client::DeleteObject(const std::string& bucket, const std::string& object) {
  return api::DeleteObject(*this, bucket, object);
}
Result<GetBucketAclResult> Client::GetBucketAcl(const std::string& bucket) { return api::GetBucketAcl(*this, bucket); }
Result<GetBucketLifecycleResult> Client::GetBucketLifecycle(const std::string& bucket) {
  return api::GetBucketLifecycle(*this, bucket);
}
Result<std::string> Client::GetBucketLocation(const std::string& bucket) {
  return api::GetBucketLocation(*this, bucket);
}
Result<GetBucketLoggingResult> Client::GetBucketLogging(const std::string& bucket) {
  return api::GetBucketLogging(*this, bucket);
}
Result<std::string> Client::GetBucketStorageclass(const std::string& bucket) {
  return api::GetBucketStorageclass(*this, bucket);
}
Result<GetObjectResult> Client::GetObject(const std::string& bucket, const std::string& object,
                                          const ResponseHeaders* response_headers,
                                          const std::vector<int64_t>& ranges) {
  return api::GetObject(*this, bucket, object, response_headers, ranges);
}
Result<GetObjectMetaResult> Client::GetObjectMeta(const std::string& bucket, const std::string& object) {
  return api::GetObjectMeta(*this, bucket, object);
}
Error Client::HeadBucket(const std::string& bucket) { return api::HeadBucket(*this, bucket); }
Result<InitiateMultipartUploadResult> Client::InitiateMultipartUpload(const std::string& bucket,
                                                                      const std::string& object,
                                                                      const std::string& content_type,
                                                                      const InitiateMultipartUploadArgs* args) {
  return api::InitiateMultipartUpload(*this, bucket, object, content_type, args);
}
Result<ListBucketsResult> Client::ListBuckets() { return api::ListBuckets(*this); }
Result<ListObjectsResult> Client::ListObjects(const std::string& bucket, const ListObjectsArgs* args) {
  return api::ListObjects(*this, bucket, args);
}
Result<std::string> Client::PutBucket(const std::string& bucket) { return api::PutBucket(*this, bucket); }

Error Client::PutBucketAclFromCanned(const std::string& bucket, const std::string& canned_acl) {
  return api::PutBucketAcl(*this, bucket, canned_acl, nullptr);
}

Error Client::PutBucketAclFromString(const std::string& bucket, const std::string& acl_json) {
  // The JSON goes in as the body with an empty canned ACL, so the both-at-once refusal in
  // api::PutBucketAcl cannot trigger here.
  auto body = core::NewBodyFromString(acl_json);
  if (!body) return body.error();
  return api::PutBucketAcl(*this, bucket, "", &*body);
}

Error Client::PutBucketLifecycleFromString(const std::string& bucket, const std::string& lifecycle_json) {
  auto body = core::NewBodyFromString(lifecycle_json);
  if (!body) return body.error();
  return api::PutBucketLifecycle(*this, bucket, *body);
}

Error Client::PutBucketLoggingFromStruct(const std::string& bucket, const PutBucketLoggingArgs& args) {
  auto body = core::NewBodyFromBytes(ToJson(args));
  if (!body) return body.error();
  return api::PutBucketLogging(*this, bucket, *body);
}

Error Client::PutBucketStorageclass(const std::string& bucket, const std::string& storage_class) {
  return api::PutBucketStorageclass(*this, bucket, storage_class);
}

Result<std::string> Client::PutObjectFromFile(const std::string& bucket, const std::string& object,
                                              const std::string& file_name, const PutObjectArgs* args) {
  auto body = core::NewBodyFromFile(file_name);
  if (!body) return std::unexpected(body.error());
  auto etag = api::PutObject(*this, bucket, object, &*body, args);
  body->Stream()->Close();  // also when the request was refused before sending
  return etag;
}

Result<std::string> Client::PutObjectFromBytes(const std::string& bucket, const std::string& object,
                                               std::string_view bytes, const PutObjectArgs* args) {
  // The bytes are copied into a std::string for the body, so the caller's view only has to live
  // until this line.
  auto body = core::NewBodyFromBytes(std::string(bytes));
  if (!body) return std::unexpected(body.error());
  return api::PutObject(*this, bucket, object, &*body, args);
}

Result<CopyObjectResult> Client::UploadPartCopy(const std::string& bucket, const std::string& object,
                                                const std::string& source_bucket, const std::string& source_object,
                                                const std::string& upload_id, int part_number,
                                                const UploadPartCopyArgs* args) {
  return api::UploadPartCopy(*this, bucket, object, CopySource(source_bucket, source_object), upload_id, part_number,
                             args);
}

Result<std::string> Client::UploadPartFromBytes(const std::string& bucket, const std::string& object,
                                                const std::string& upload_id, int part_number,
                                                std::optional<std::string_view> bytes, const UploadPartArgs* args) {
  return api::UploadPartFromBytes(*this, bucket, object, upload_id, part_number, bytes, args);
}

Error Client::UploadSuperFile(const std::string& bucket, const std::string& object, const std::string& file_name,
                              const std::string& storage_class) {
  // Symbolic links are followed, so the size is that of the target file.
  auto st = platform::StatusOf(file_name, platform::Follow::Links);
  if (!st) return Error::FromErrno("stat", file_name, st.error());
  // The part size is clamped to at least 1, so the part-count division below cannot divide by zero
  // when MultipartSize is 0 or negative.
  const int64_t part_size = std::max<int64_t>(MultipartSize, 1);
  // A file no larger than one part goes as a single PUT with the storage class. For example, with
  // a 5 MiB part size, a 5 MiB file takes this path.
  if (st->size <= part_size) {
    PutObjectArgs args;
    args.StorageClass = storage_class;
    return ErrorOf(PutObjectFromFile(bucket, object, file_name, &args));
  }
  // The file is opened once, and every part body reads its own section from this descriptor by
  // offset.
  auto file = util::File::Open(file_name);
  if (!file) return file.error();
  InitiateMultipartUploadArgs init_args;
  init_args.StorageClass = storage_class;
  auto init = InitiateMultipartUpload(bucket, object, "", &init_args);
  if (!init) return init.error();

  // Ceiling division: a 12 MiB file with 5 MiB parts gives 3 parts, and the last one is 2 MiB.
  const int64_t parts = (st->size + part_size - 1) / part_size;
  std::vector<std::string> etags(static_cast<size_t>(parts));
  // Workers claim part indexes by incrementing next. Each index goes to exactly one worker, so no
  // etags slot is written twice.
  std::atomic<int64_t> next{0};
  std::mutex mu;
  Error first_error;
  auto worker = [&] {
    for (;;) {
      int64_t i = next++;
      if (i >= parts) return;
      {
        std::lock_guard lock(mu);
        // Once any part has failed, a worker claims no new work. Parts already in flight still
        // finish.
        if (first_error) return;
      }
      int64_t offset = i * part_size;
      // Part i covers bytes from i*part_size for part_size bytes. The last part is shortened to
      // what remains of the file.
      auto body = core::NewBodyFromSectionFile(file->fd(), offset, std::min(part_size, st->size - offset));
      // Part numbers start at 1, so index 0 is uploaded as part 1. A failure to build the body is
      // treated like a failed upload.
      Result<std::string> etag = body ? BasicUploadPart(bucket, object, init->UploadId, static_cast<int>(i + 1), *body)
                                      : Result<std::string>(std::unexpected(body.error()));
      std::lock_guard lock(mu);
      if (!etag) {
        // Only the first failure is kept; later ones are dropped.
        if (!first_error) first_error = etag.error();
        return;
      }
      etags[static_cast<size_t>(i)] = *etag;
    }
  };
  {
    // The jthreads join when this block ends, so every worker has finished before first_error and
    // etags are read below.
    std::vector<std::jthread> workers;
    // The thread count is MaxParallel kept between 1 and the number of parts. For example,
    // MaxParallel 8 with 3 parts starts 3 threads.
    int64_t count = std::clamp<int64_t>(MaxParallel, 1, parts);
    for (int64_t w = 0; w < count; ++w) workers.emplace_back(rz::util::Guarded(worker));
  }
  if (first_error) {
    // The abort's own result is ignored, and the part failure is returned.
    AbortMultipartUpload(bucket, object, init->UploadId);
    return first_error;
  }
  CompleteMultipartUploadArgs complete;
  complete.Parts.emplace();
  // Parts are listed in ascending number, each paired with the ETag its worker stored in that
  // slot.
  for (int64_t i = 0; i < parts; ++i) complete.Parts->push_back({i + 1, etags[static_cast<size_t>(i)]});
  auto done = CompleteMultipartUploadFromStruct(bucket, object, init->UploadId, complete, nullptr);
  // Only the completion's error is kept; its result record is discarded.
  return done ? Error() : done.error();
}

}  // namespace rz::sdk::mox
