// An in-memory storage service for the transfer routines: objects, multipart
// uploads and part copies kept in maps, every call logged, and a fault hook
// that can fail, delay, shorten or lengthen any request. Thread-safe, so the
// routines' workers can share it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_client.h"
#include "util/digest.h"

namespace rz::transfer::test {

namespace mox = sdk::mox;

// What one request asked for.
struct Call {
  Call() = default;
  // part stays 0 for requests that carry no part number. first and last stay -1 unless the caller
  // sets them, which marks a GetObject for the whole object.
  Call(std::string o, std::string b, std::string k, int p = 0) : op(std::move(o)), bucket(std::move(b)), key(std::move(k)), part(p) {}
  std::string op;  // GetObject, GetObjectMeta, InitiateMultipartUpload, UploadPart, Complete, UploadPartCopy, ...
  std::string bucket, key;
  int part = 0;                   // UploadPart, UploadPartCopy
  int64_t first = -1, last = -1;  // ranged GetObject; the source range of UploadPartCopy
  std::string uploadId;
  std::string contentMd5;  // UploadPart: the Content-Md5 its arguments gave
};

// What the fault hook makes of a request. Defaults: serve it normally.
struct Fault {
  std::optional<Error> error;  // answer this instead of running the operation
  // Begin sleeps for this long after logging the call and before the operation runs, so the
  // request stays counted in InFlight and PeakInFlight while it waits.
  std::chrono::milliseconds delay{0};
  // Applied only when it is smaller than the range's length. ContentLength and BodyLength still
  // report the full range, so the reader sees fewer bytes than were announced.
  int64_t bodyBytes = -1;    // GetObject: send only this many bytes, then end the body
  // The filler is 'x' bytes, added after any shortening. The announced length does not change.
  int64_t extraBytes = 0;    // GetObject: append this many bytes to the body
  bool bodyReadError = false;  // GetObject: the body fails after bodyBytes (or half)
  // StorePart compares against this marker. Any other value, the empty string included, becomes
  // the part's stored ETag, so a later Complete must list that same value.
  std::string etag = "\x01";   // UploadPart/UploadPartCopy: answer this ETag instead ("\x01": the real one)
  std::function<void()> after;  // PutObjectFromFile: runs once the object is stored, before the answer
  bool cutAnswer = false;       // InitiateMultipartUpload/Complete: done, but the answer is lost
  std::function<void()> atBodyEnd;  // GetObject: runs when the body has handed out its last byte
};

// Used after the operation has already changed the maps, so the caller sees a failure although the
// upload was created or completed.
inline Error CutAnswer() { return Error::Transport("connection reset by peer"); }

// Returned by GetObject, DeleteObject, CopyObject and UploadPartCopy when the bucket/key pair is
// absent.
inline Error NoSuchKey() { return Error::Service("NoSuchKey", "The specified key does not exist.", "rid", 404); }

// Each overridden operation follows the same order. Serving counts the request in flight, Begin
// logs it and consults the fault hook, an injected error is returned at once, and only then does
// the operation act on the maps under mu_.
class MemoryService : public rz::test::FakeClient {
 public:
  // Kept by value in objects_ under "bucket/key". Copies share the bytes through the shared
  // pointer.
  struct Object {
    std::shared_ptr<const std::string> data;
    std::optional<uint32_t> crc;
    std::string etag;  // the MD5 of the bytes, or of the parts' for a completed upload
    std::string lastModified = "Thu, 01 Mar 2018 08:00:00 GMT";  // 1519891200
  };
  // The epoch seconds that the default lastModified header names. A routine is handed this as the
  // source's mtime so that its time check matches the object.
  static constexpr int64_t kLastModified = 1519891200;

  // Called from Begin with every logged Call, outside mu_, and possibly from several workers at
  // once. While it is empty, every request is served normally.
  std::function<Fault(const Call&)> fault;

  void Put(const std::string& bucket, const std::string& key, std::string data, bool withCrc = true) {
    Put(bucket, key, std::make_shared<const std::string>(std::move(data)), withCrc);
  }
  // Replaces any object already stored under the key. The CRC and MD5 are computed before the lock
  // is taken, and the CRC only when withCrc is set.
  void Put(const std::string& bucket, const std::string& key, std::shared_ptr<const std::string> data,
           bool withCrc = true) {
    Object o;
    if (withCrc) o.crc = digest::Crc32(*data);
    o.etag = digest::Md5Hex(*data);
    o.data = std::move(data);
    std::lock_guard lock(mu_);
    objects_[bucket + "/" + key] = std::move(o);
  }
  // at() throws std::out_of_range if the object is absent. Passing nullopt makes later answers
  // carry no Crc32.
  void SetCrc(const std::string& bucket, const std::string& key, std::optional<uint32_t> crc) {
    std::lock_guard lock(mu_);
    objects_.at(bucket + "/" + key).crc = crc;
  }
  void SetETag(const std::string& bucket, const std::string& key, std::string etag) {
    std::lock_guard lock(mu_);
    objects_.at(bucket + "/" + key).etag = std::move(etag);
  }
  // Does nothing when the object is absent, unlike DeleteObject, which answers NoSuchKey.
  void Delete(const std::string& bucket, const std::string& key) {
    std::lock_guard lock(mu_);
    objects_.erase(bucket + "/" + key);
  }
  // The object's bytes (null when there is none); shared, not copied.
  std::shared_ptr<const std::string> Data(const std::string& bucket, const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(bucket + "/" + key);
    if (it == objects_.end()) return nullptr;
    return it->second.data;
  }
  bool Holds(const std::string& bucket, const std::string& key, std::string_view expected) {
    auto data = Data(bucket, key);
    return data && std::string_view(*data) == expected;
  }
  // Returns a snapshot taken under the lock, so it can be read while workers are still logging
  // calls.
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Call> Calls(const std::string& op) {
    std::vector<Call> out;
    for (auto& c : Calls()) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
  // Ranged GETs that fetch parts, without the two fingerprint ranges.
  std::vector<Call> PartRanges(int64_t size) {
    std::vector<Call> out;
    for (auto& c : Calls("GetObject")) {
      const bool fingerprint = (c.first == 0 && c.last == 1023) || (c.first == size - 1025 && c.last == size - 1);
      if (c.first >= 0 && !fingerprint) out.push_back(c);
    }
    return out;
  }
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Requests being served right now.
  int InFlight() const { return inFlight_.load(); }
  // The highest number of requests in flight at once since construction. ClearCalls does not reset
  // it.
  int PeakInFlight() const { return peak_.load(); }
  // An upload leaves this count only when Complete passes its checks and erases it.
  int OpenUploads() {
    std::lock_guard lock(mu_);
    return static_cast<int>(uploads_.size());
  }

  // The range is read only when at least two values are given. A first offset past the end answers
  // 416, and last is clamped to the object's end. For example, a 100-byte object asked for 90-199
  // yields bytes 90..99 with ContentRange "bytes 90-99/100".
  Result<mox::GetObjectResult> GetObject(const std::string& bucket, const std::string& key,
                                         const mox::ResponseHeaders*, const std::vector<int64_t>& ranges) override {
    Call c{"GetObject", bucket, key};
    if (ranges.size() >= 2) {
      c.first = ranges[0];
      c.last = ranges[1];
    }
    Serving serving(*this);
    Fault f = Begin(c);
    if (f.error) return std::unexpected(*f.error);
    auto object = Find(bucket, key);
    if (!object) return std::unexpected(NoSuchKey());
    const std::string& data = *object->data;
    int64_t first = 0, last = static_cast<int64_t>(data.size()) - 1;
    if (c.first >= 0) {
      if (c.first >= static_cast<int64_t>(data.size())) {
        return std::unexpected(Error::Service("InvalidRange", "bad range", "rid", 416));
      }
      first = c.first;
      last = std::min<int64_t>(c.last, last);
    }
    std::string body = data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    // Taken before the fault shortens or lengthens the body, so the reported lengths describe the
    // true range and the reader has to notice the mismatch.
    const int64_t announced = static_cast<int64_t>(body.size());
    if (f.bodyBytes >= 0 && f.bodyBytes < announced) body.resize(static_cast<size_t>(f.bodyBytes));
    body.append(static_cast<size_t>(f.extraBytes), 'x');
    mox::GetObjectResult r;
    r.ContentLength = announced;
    r.BodyLength = announced;
    if (c.first >= 0) {
      r.ContentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data.size());
    }
    r.LastModified = object->lastModified;
    r.ETag = object->etag;
    // Like the service, every answer names the whole object's CRC-32.
    if (object->crc) r.Crc32 = std::to_string(*object->crc);
    // This branch takes precedence over atBodyEnd. Without bodyBytes, a 10 MiB range hands out 5
    // MiB and then fails.
    if (f.bodyReadError) {
      const int64_t good = f.bodyBytes >= 0 ? f.bodyBytes : announced / 2;
      r.Body = std::make_shared<FailingReader>(body.substr(0, static_cast<size_t>(good)));
    } else if (f.atBodyEnd) {
      r.Body = std::make_shared<EndingReader>(std::move(body), f.atBodyEnd);
    } else {
      r.Body = std::make_shared<sdk::StringReader>(std::move(body));
    }
    return r;
  }

  // A missing object answers a bare 404 with an empty code and message, not NoSuchKey.
  Result<mox::GetObjectMetaResult> GetObjectMeta(const std::string& bucket, const std::string& key) override {
    Serving serving(*this);
    Fault f = Begin(Call{"GetObjectMeta", bucket, key});
    if (f.error) return std::unexpected(*f.error);
    auto object = Find(bucket, key);
    if (!object) return std::unexpected(Error::Service("", "", "rid", 404));
    mox::GetObjectMetaResult r;
    r.ContentLength = static_cast<int64_t>(object->data->size());
    r.LastModified = object->lastModified;
    r.ETag = object->etag;
    if (object->crc) r.Crc32 = std::to_string(*object->crc);
    return r;
  }

  // The stored object always gets a CRC. A path that cannot be opened stores an empty object. The
  // after hook runs while the request is still counted in flight.
  Result<std::string> PutObjectFromFile(const std::string& bucket, const std::string& key, const std::string& path,
                                        const mox::PutObjectArgs*) override {
    Serving serving(*this);
    Fault f = Begin(Call{"PutObjectFromFile", bucket, key});
    if (f.error) return std::unexpected(*f.error);
    std::string data = ReadFile(path);
    std::string etag = digest::Md5Hex(data);
    Put(bucket, key, std::move(data));
    if (f.after) f.after();
    return etag;
  }

  Error DeleteObject(const std::string& bucket, const std::string& key) override {
    Serving serving(*this);
    Fault f = Begin(Call{"DeleteObject", bucket, key});
    if (f.error) return *f.error;
    std::lock_guard lock(mu_);
    if (objects_.erase(bucket + "/" + key) == 0) return NoSuchKey();
    return {};
  }

  // Copies the whole Object, including its CRC, ETag and lastModified. The answer's ETag is always
  // the fixed text "etag". The lock is released between Find and the store.
  Result<mox::CopyObjectResult> CopyObject(const std::string& bucket, const std::string& key,
                                           const std::string& srcBucket, const std::string& srcKey,
                                           const mox::CopyObjectArgs*) override {
    Serving serving(*this);
    Fault f = Begin(Call{"CopyObject", bucket, key});
    if (f.error) return std::unexpected(*f.error);
    auto object = Find(srcBucket, srcKey);
    if (!object) return std::unexpected(NoSuchKey());
    std::lock_guard lock(mu_);
    objects_[bucket + "/" + key] = *object;
    return mox::CopyObjectResult{"", "etag"};
  }

  // Ids run upload-1, upload-2, … and the counter is never reset. The counter also advances when
  // the answer is cut, so a retry after a cut answer receives the next number.
  Result<mox::InitiateMultipartUploadResult> InitiateMultipartUpload(const std::string& bucket,
                                                                     const std::string& key, const std::string&,
                                                                     const mox::InitiateMultipartUploadArgs*) override {
    Serving serving(*this);
    Fault f = Begin(Call{"InitiateMultipartUpload", bucket, key});
    if (f.error) return std::unexpected(*f.error);
    std::lock_guard lock(mu_);
    const std::string id = "upload-" + std::to_string(++uploadCounter_);
    uploads_[id] = Upload{bucket, key, {}};
    if (f.cutAnswer) return std::unexpected(CutAnswer());
    return mox::InitiateMultipartUploadResult{bucket, key, id};
  }

  // nullopt bytes are stored as an empty part. The Content-Md5 check happens after the fault hook,
  // so an injected error wins. Uploading the same part number again replaces the earlier part.
  Result<std::string> UploadPartFromBytes(const std::string& bucket, const std::string& key, const std::string& id,
                                          int part, std::optional<std::string_view> bytes,
                                          const mox::UploadPartArgs* args) override {
    Call c{"UploadPart", bucket, key, part};
    c.uploadId = id;
    if (args != nullptr) c.contentMd5 = args->ContentMD5;
    Serving serving(*this);
    Fault f = Begin(c);
    if (f.error) return std::unexpected(*f.error);
    // As the service does: a Content-Md5 given must be that of the bytes.
    if (args != nullptr && !args->ContentMD5.empty() && args->ContentMD5 != digest::Md5Base64(bytes.value_or(""))) {
      return std::unexpected(Error::Service("BadDigest", "The Content-Md5 you specified did not match what we received",
                                           "rid", 400));
    }
    return StorePart(id, part, std::string(bytes.value_or("")), f.etag, true);
  }

  // SourceRange must read "bytes=first-last", inclusive at both ends. It is parsed before Begin,
  // so a malformed range is neither logged nor shown to the hook. For example, bytes=0-10485759
  // stores 10485760 bytes.
  Result<mox::CopyObjectResult> UploadPartCopy(const std::string& bucket, const std::string& key,
                                               const std::string& srcBucket, const std::string& srcKey,
                                               const std::string& id, int part,
                                               const mox::UploadPartCopyArgs* args) override {
    Call c{"UploadPartCopy", bucket, key, part};
    c.uploadId = id;
    int64_t first = 0, last = 0;
    if (args == nullptr || std::sscanf(args->SourceRange.c_str(), "bytes=%" SCNd64 "-%" SCNd64, &first, &last) != 2) {
      return std::unexpected(Error::Service("InvalidArgument", "range", "rid", 400));
    }
    c.first = first;
    c.last = last;
    Serving serving(*this);
    Fault f = Begin(c);
    if (f.error) return std::unexpected(*f.error);
    auto object = Find(srcBucket, srcKey);
    if (!object) return std::unexpected(NoSuchKey());
    // An empty IfMatch skips the check. Otherwise it must equal the source object's current ETag.
    if (!args->IfMatch.empty() && args->IfMatch != object->etag) {
      return std::unexpected(Error::Service("PreconditionFailed", "The source ETag does not match", "rid", 412));
    }
    if (last >= static_cast<int64_t>(object->data->size()) || first > last) {
      return std::unexpected(Error::Service("InvalidArgument", "range", "rid", 400));
    }
    auto etag = StorePart(id, part, object->data->substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
                          f.etag);
    if (!etag) return std::unexpected(etag.error());
    return mox::CopyObjectResult{"", *etag};
  }

  // Listed part numbers must strictly ascend, and each must exist with the listed ETag. Parts that
  // are not listed are dropped. The result's ETag is the MD5 of the joined bytes, "-", then the
  // part count, so three parts end in "-3". An empty list stores an empty object.
  Result<mox::CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(
      const std::string& bucket, const std::string& key, const std::string& id,
      const mox::CompleteMultipartUploadArgs& args, const mox::UserMeta*) override {
    Call c{"Complete", bucket, key};
    c.uploadId = id;
    Serving serving(*this);
    Fault f = Begin(c);
    if (f.error) return std::unexpected(*f.error);
    std::lock_guard lock(mu_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return std::unexpected(Error::Service("NoSuchUpload", "no upload", "rid", 404));
    std::string data;
    int64_t previous = 0;
    for (const auto& p : args.Parts.value_or(std::vector<mox::UploadInfoType>{})) {
      if (p.PartNumber <= previous) return std::unexpected(Error::Service("InvalidPartOrder", "order", "rid", 400));
      previous = p.PartNumber;
      auto part = it->second.parts.find(static_cast<int>(p.PartNumber));
      if (part == it->second.parts.end() || part->second.etag != p.ETag) {
        return std::unexpected(Error::Service("InvalidPart", "part", "rid", 400));
      }
      data += part->second.data;
    }
    Object o;
    o.crc = digest::Crc32(data);
    o.etag = digest::Md5Hex(data) + "-" + std::to_string(args.Parts.value_or(std::vector<mox::UploadInfoType>{}).size());
    o.data = std::make_shared<const std::string>(std::move(data));
    objects_[bucket + "/" + key] = std::move(o);
    uploads_.erase(it);
    // The object is already stored and the upload erased, so a retried Complete on this id answers
    // NoSuchUpload.
    if (f.cutAnswer) return std::unexpected(CutAnswer());
    return mox::CompleteMultipartUploadResult{"", bucket, key, "etag"};
  }

 private:
  struct Part {
    std::string data;
    std::string etag;
  };
  // Parts are keyed by part number, so the map also keeps them in ascending order.
  struct Upload {
    std::string bucket, key;
    std::map<int, Part> parts;
  };

  // A body that hands out its bytes and then fails instead of ending.
  class FailingReader : public sdk::ReadCloser {
   public:
    explicit FailingReader(std::string data) : data_(std::move(data)) {}
    // Hands out the kept bytes and then, instead of returning 0, fails every later Read with a
    // transport error.
    Result<size_t> Read(char* buf, size_t size) override {
      if (pos_ >= data_.size()) return std::unexpected(Error::Transport("connection reset by peer"));
      const size_t n = std::min(size, data_.size() - pos_);
      std::copy_n(data_.data() + pos_, n, buf);
      pos_ += n;
      return n;
    }

   private:
    std::string data_;
    size_t pos_ = 0;
  };

  // A body that runs a function once it has handed out its last byte, before
  // it tells the end.
  class EndingReader : public sdk::ReadCloser {
   public:
    EndingReader(std::string data, std::function<void()> atEnd) : data_(std::move(data)), atEnd_(std::move(atEnd)) {}
    Result<size_t> Read(char* buf, size_t size) override {
      if (pos_ >= data_.size()) {
        // std::exchange clears atEnd_ before calling it, so the function runs once even if the
        // reader is read again at its end.
        if (atEnd_) std::exchange(atEnd_, nullptr)();
        return size_t{0};
      }
      const size_t n = std::min(size, data_.size() - pos_);
      std::copy_n(data_.data() + pos_, n, buf);
      pos_ += n;
      return n;
    }

   private:
    std::string data_;
    size_t pos_ = 0;
    std::function<void()> atEnd_;
  };

  // Counts a request for its whole scope. If the compare-exchange fails, it reloads peak and
  // retries, and it stops once peak is at least this request's count.
  struct Serving {
    explicit Serving(MemoryService& s) : s_(s) {
      const int now = ++s_.inFlight_;
      int peak = s_.peak_.load();
      while (now > peak && !s_.peak_.compare_exchange_weak(peak, now)) {
      }
    }
    ~Serving() { --s_.inFlight_; }
    MemoryService& s_;
  };

  // The call is logged under the lock, but the hook and the sleep run outside it, so a delayed
  // request does not stall other workers. Each request is logged even when its fault then fails
  // it.
  Fault Begin(const Call& c) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(c);
    }
    Fault f = fault ? fault(c) : Fault{};
    if (f.delay.count() > 0) std::this_thread::sleep_for(f.delay);
    return f;
  }

  // Returns a copy made under the lock, so the caller can read the Object's fields after the lock
  // is released.
  std::optional<Object> Find(const std::string& bucket, const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(bucket + "/" + key);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
  }

  // An uploaded part's ETag is the MD5 of its bytes, as the service's is; a
  // copied part's is only a name.
  Result<std::string> StorePart(const std::string& id, int part, std::string data, const std::string& etagOverride,
                                bool md5Etag = false) {
    std::lock_guard lock(mu_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return std::unexpected(Error::Service("NoSuchUpload", "no upload", "rid", 404));
    // The override wins, then the MD5 for uploaded parts. Copied parts draw "etag-N" from a
    // counter that is shared across all uploads, so the first copied part in the service is
    // "etag-1".
    std::string etag = etagOverride != "\x01" ? etagOverride
                       : md5Etag             ? digest::Md5Hex(data)
                                             : "etag-" + std::to_string(++etagCounter_);
    it->second.parts[part] = Part{std::move(data), etag};
    return etag;
  }

  // Reads in 64 KiB chunks. A file that cannot be opened yields an empty string.
  static std::string ReadFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }

  // Guards objects_, uploads_, calls_ and the two counters below it. It is not held while the
  // fault hook runs or a delay sleeps.
  std::mutex mu_;
  std::map<std::string, Object> objects_;
  std::map<std::string, Upload> uploads_;
  std::vector<Call> calls_;
  int uploadCounter_ = 0;
  int etagCounter_ = 0;
  // Atomic and kept outside mu_, so Serving can update them without taking the lock.
  std::atomic<int> inFlight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace rz::transfer::test
