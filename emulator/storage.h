// The emulator's store: buckets, objects and multipart uploads on disk under one
// data folder, with an in-memory index so listings are fast. Metadata lives in
// small JSON files beside the data, each written by temp file + rename, so a
// restart finds every committed object and never a half-written one. Object keys
// never become paths: data files are named by a keyed hash. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace emu {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ObjectMeta {
  std::string key;
  int64_t size = 0;
  std::string etag;                // without quotes
  std::optional<uint32_t> crc32;   // absent for legacy objects
  int64_t last_modified = 0;
  std::string storage_class = "STANDARD";
  std::string content_type;
  std::map<std::string, std::string> headers;    // Cache-Control, Content-Disposition, Content-Encoding, Expires
  std::map<std::string, std::string> user_meta;  // lower-case name after x-zev-meta-
  std::string data_file;                         // set by the store
};

struct BucketMeta {
  std::string name;
  std::string owner;   // access key of the creator
  std::string region;  // region of the endpoint it was created through
  int64_t created = 0;
  std::string canned_acl = "private";
  nlohmann::json acl_grants;  // null unless an ACL body was put
  nlohmann::json logging;     // null: disabled
  nlohmann::json lifecycle;   // null: none
  std::string storage_class = "STANDARD";
};

struct PartMeta {
  int number = 0;
  int64_t size = 0;
  std::string etag;
  uint32_t crc32 = 0;
  int64_t last_modified = 0;
  std::string data_file;
};

struct UploadMeta {
  std::string id;
  std::string key;
  int64_t initiated = 0;
  ObjectMeta proto;  // content type, headers, storage class, metadata given at initiation
  std::map<int, PartMeta> parts;
};

struct OpenedObject {
  ObjectMeta meta;
  Fd fd;
};

struct OpenedPart {
  PartMeta meta;
  Fd fd;
};

// A data file being written, in the store's temporary folder until committed.
// Removed on destruction unless a commit took it.
class Staging {
 public:
  Staging(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) { buffer_.reserve(kBuffer); }
  ~Staging();
  Staging(Staging&&) = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  bool Append(const char* data, size_t size);
  // Copies length bytes at offset of another file (flushes first).
  bool CopyFrom(int fd, int64_t offset, int64_t length);
  bool Flush();
  const std::string& path() const { return path_; }
  void Taken() { path_.clear(); }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  std::string path_;
  Fd fd_;
  std::vector<char> buffer_;
};

struct ListPage {
  std::vector<ObjectMeta> contents;
  std::vector<std::string> common_prefixes;
  bool truncated = false;
  std::string next_marker;
};

class Store {
 public:
  using Clock = std::function<int64_t()>;

  static rz::Result<std::unique_ptr<Store>> Open(const std::string& dir, Clock clock = nullptr);

  int64_t Now() const { return clock_(); }

  std::vector<BucketMeta> Buckets() const;
  std::optional<BucketMeta> Bucket(const std::string& name) const;
  // BucketAlreadyExists when the name is taken.
  rz::Error CreateBucket(BucketMeta meta);
  // NoSuchBucket, BucketNotEmpty; unfinished uploads go with the bucket.
  rz::Error DeleteBucket(const std::string& name);
  rz::Error UpdateBucket(const std::string& name, const std::function<void(BucketMeta&)>& change);

  rz::Result<ObjectMeta> Head(const std::string& bucket, const std::string& key) const;
  rz::Result<OpenedObject> OpenObject(const std::string& bucket, const std::string& key) const;
  rz::Result<Staging> NewStaging();
  // Makes the staged data the object's content; sets data_file and last_modified.
  rz::Result<ObjectMeta> CommitObject(const std::string& bucket, ObjectMeta meta, Staging& staging);
  rz::Error DeleteObject(const std::string& bucket, const std::string& key);
  // Forgets the stored CRC-32, as objects written before the service kept one.
  rz::Error MarkLegacy(const std::string& bucket, const std::string& key);
  rz::Result<ListPage> List(const std::string& bucket, const std::string& prefix, const std::string& delimiter,
                            const std::string& marker, int max_keys) const;

  rz::Result<UploadMeta> CreateUpload(const std::string& bucket, ObjectMeta proto);
  rz::Result<UploadMeta> Upload(const std::string& bucket, const std::string& key, const std::string& id) const;
  rz::Result<PartMeta> CommitPart(const std::string& bucket, const std::string& key, const std::string& id,
                                  PartMeta part, Staging& staging);
  rz::Result<std::vector<OpenedPart>> OpenParts(const std::string& bucket, const std::string& key,
                                                const std::string& id, const std::vector<int>& numbers) const;
  // Commits the object and forgets the upload in one step; NoSuchUpload if it went meanwhile.
  rz::Result<ObjectMeta> CompleteUpload(const std::string& bucket, const std::string& id, ObjectMeta meta,
                                        Staging& staging);
  rz::Error AbortUpload(const std::string& bucket, const std::string& key, const std::string& id);

 private:
  struct BucketState {
    BucketMeta meta;
    std::map<std::string, ObjectMeta> objects;
    std::map<std::string, UploadMeta> uploads;
  };

  Store(std::string dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}
  rz::Error Load();
  std::string BucketDir(const std::string& name) const;
  std::string ObjectsDir(const std::string& name) const;
  std::string UploadDir(const std::string& bucket, const std::string& id) const;
  rz::Error SaveBucket(const BucketMeta& meta) const;
  rz::Result<ObjectMeta> CommitObjectLocked(BucketState& state, ObjectMeta meta, Staging& staging);
  rz::Result<BucketState*> FindLocked(const std::string& name) const;

  std::string dir_;
  Clock clock_;
  mutable std::mutex mu_;
  mutable std::map<std::string, BucketState> buckets_;
};

// Keyed hash of an object key: the stem of its files.
std::string KeyFileStem(const std::string& key);

nlohmann::json ObjectMetaToJson(const ObjectMeta& meta);
std::optional<ObjectMeta> ObjectMetaFromJson(const nlohmann::json& json);

}  // namespace emu
