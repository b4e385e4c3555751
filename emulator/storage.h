// The emulator's store: buckets, objects and multipart uploads on disk under one
// data folder, with an in-memory index so listings are fast. Metadata lives in
// small JSON files beside the data, each written by temp file + rename, so a
// restart finds every committed object and never a half-written one. Object keys
// never become paths: data files are named by a keyed hash. Thread-safe.
//
// Data files never change once committed. An object's content is a list of
// extents (slices of data files), so completing a multipart upload moves the
// part files instead of joining them, and server-side copies hard-link the
// source's files instead of copying bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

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

// A slice of a data file, named relative to the folder of its owner.
struct Extent {
  std::string file;
  int64_t offset = 0;
  int64_t length = 0;
  std::optional<uint32_t> crc32;  // of this slice, when known
};
using Extents = std::vector<Extent>;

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
  std::shared_ptr<const Extents> extents;         // set by the store; shared by copies of the meta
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
  Extents extents;  // set by the store
};

struct UploadMeta {
  std::string id;
  std::string key;
  int64_t initiated = 0;
  ObjectMeta proto;  // content type, headers, storage class, metadata given at initiation
  std::map<int, PartMeta> parts;
};

// The open files behind a stretch of an object, read by object offset. Open
// files stay readable after the object is replaced or deleted.
class ObjectData {
 public:
  // Up to size bytes at the object offset; 0 past the opened stretch; -1 on error.
  ssize_t ReadAt(int64_t offset, char* buffer, size_t size) const;

 private:
  friend class Store;
  struct Piece {
    int64_t start = 0;  // object offset of the piece's first byte
    int64_t file_offset = 0;
    int64_t length = 0;
    std::shared_ptr<Fd> fd;
  };
  std::vector<Piece> pieces_;  // ascending start
};

struct OpenedObject {
  ObjectMeta meta;
  ObjectData data;
};

// Inclusive byte range of an object; first > last means none.
struct ByteSpan {
  int64_t first = 0;
  int64_t last = -1;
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
  bool Flush();
  const std::string& path() const { return path_; }
  void Taken() { path_.clear(); }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  std::string path_;
  Fd fd_;
  std::vector<char> buffer_;
};

// Content made of existing data: hard links in the store's temporary folder and
// the slices of them, in order. The links go on destruction unless committed.
class Linked {
 public:
  Linked() = default;
  ~Linked();
  Linked(Linked&&) = default;
  Linked& operator=(Linked&&) = default;
  Linked(const Linked&) = delete;
  Linked& operator=(const Linked&) = delete;

  // Fills in the CRC-32 of slices that have none by reading them.
  bool ComputeMissingCrcs();
  // CRC-32 of the whole content. REQUIRES: every slice has its CRC.
  uint32_t Crc32() const;
  int64_t size() const;

 private:
  friend class Store;
  std::vector<std::string> paths_;  // absolute; Extent::file is an index into these
  Extents slices_;
};

struct ListPage {
  std::vector<ObjectMeta> contents;
  std::vector<std::string> common_prefixes;
  bool truncated = false;
  std::string next_marker;
};

// Removes discarded data files and folders on a thread of its own: the last
// link of a large file can take long to go (its pages may still be on their way
// to disk), and no request should wait for that, let alone with the store
// locked. Whatever is queued is removed before destruction returns; what a crash
// leaves behind, the next start removes.
class Reaper {
 public:
  Reaper();
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  void Discard(std::string path);

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class Store {
 public:
  using Clock = std::function<int64_t()>;

  static rz::Result<std::unique_ptr<Store>> Open(const std::string& dir, Clock clock = nullptr);

  int64_t Now() const { return clock_(); }

  std::vector<BucketMeta> Buckets() const;
  // Null when there is no such bucket. An update replaces the meta; the one
  // returned stays as it was.
  std::shared_ptr<const BucketMeta> Bucket(const std::string& name) const;
  // BucketAlreadyExists when the name is taken.
  rz::Error CreateBucket(BucketMeta meta);
  // NoSuchBucket, BucketNotEmpty; unfinished uploads go with the bucket. Waits
  // for the object commits in flight there, and holds new ones back meanwhile.
  rz::Error DeleteBucket(const std::string& name);
  rz::Error UpdateBucket(const std::string& name, const std::function<void(BucketMeta&)>& change);

  rz::Result<ObjectMeta> Head(const std::string& bucket, const std::string& key) const;
  // Opens the files behind the span pick chooses for the object (whole object
  // without pick); pick sees the object's metadata under the store's lock.
  rz::Result<OpenedObject> OpenObject(const std::string& bucket, const std::string& key,
                                      const std::function<ByteSpan(const ObjectMeta&)>& pick = nullptr) const;
  rz::Result<Staging> NewStaging();
  // Links the files behind the span of the object that pick chooses; pick may
  // refuse by returning an error. Returns the object's metadata too.
  rz::Result<std::pair<ObjectMeta, Linked>> LinkObject(
      const std::string& bucket, const std::string& key,
      const std::function<rz::Result<ByteSpan>(const ObjectMeta&)>& pick);
  // Makes the staged data the object's content; sets extents and last_modified.
  rz::Result<ObjectMeta> CommitObject(const std::string& bucket, ObjectMeta meta, Staging& staging);
  rz::Result<ObjectMeta> CommitObject(const std::string& bucket, ObjectMeta meta, Linked& linked);
  rz::Error DeleteObject(const std::string& bucket, const std::string& key);
  // Forgets the stored CRC-32, as objects written before the service kept one.
  rz::Error MarkLegacy(const std::string& bucket, const std::string& key);
  rz::Result<ListPage> List(const std::string& bucket, const std::string& prefix, const std::string& delimiter,
                            const std::string& marker, int max_keys) const;

  rz::Result<UploadMeta> CreateUpload(const std::string& bucket, ObjectMeta proto);
  rz::Result<UploadMeta> Upload(const std::string& bucket, const std::string& key, const std::string& id) const;
  rz::Result<PartMeta> CommitPart(const std::string& bucket, const std::string& key, const std::string& id,
                                  PartMeta part, Staging& staging);
  rz::Result<PartMeta> CommitPart(const std::string& bucket, const std::string& key, const std::string& id,
                                  PartMeta part, Linked& linked);
  // Joins the parts given, in that order, into the object and forgets the upload
  // in one step; the parts must still be the ones the caller saw.
  // NoSuchUpload if the upload went meanwhile, InvalidPart if a part changed.
  rz::Result<ObjectMeta> CompleteUpload(const std::string& bucket, const std::string& id, ObjectMeta meta,
                                        const std::vector<PartMeta>& parts);
  rz::Error AbortUpload(const std::string& bucket, const std::string& key, const std::string& id);

  // For tests: runs in each object commit before its files move into the bucket
  // and again before it becomes the key's object, so a test can widen the gaps
  // where other requests come in. Set it before any commit runs.
  void SetCommitPause(std::function<void()> pause) { commit_pause_ = std::move(pause); }

 private:
  struct BucketState {
    std::shared_ptr<const BucketMeta> meta;
    std::map<std::string, ObjectMeta> objects;
    std::map<std::string, UploadMeta> uploads;
    int commits = 0;       // object commits writing files into the bucket's folder now
    bool closing = false;  // a deletion waits for those; new ones wait for it
  };
  // An object commit in flight in a bucket: the bucket cannot go meanwhile.
  class InFlight {
   public:
    InFlight(Store& store, std::string bucket) : store_(store), bucket_(std::move(bucket)) {}
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    Store& store_;
    std::string bucket_;
  };

  Store(std::string dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}
  rz::Error Load();
  std::string BucketDir(const std::string& name) const;
  std::string ObjectsDir(const std::string& name) const;
  std::string UploadDir(const std::string& bucket, const std::string& id) const;
  rz::Error SaveBucket(const BucketMeta& meta) const;
  // Renames temporary files into dir under fresh names made from stem and
  // points the extents at them; on failure nothing stays behind in dir.
  rz::Result<Extents> Adopt(const std::string& dir, const std::string& stem, const std::vector<std::string>& temps,
                            Extents slices) const;
  // Counts a commit in the bucket (see InFlight), once no deletion is waiting there.
  rz::Error BeginCommit(const std::string& bucket);
  // Gives meta its extents and time and writes its JSON; the map is untouched.
  rz::Error WriteObject(const std::string& bucket, ObjectMeta& meta, Extents extents) const;
  // Makes a written object the key's one, discarding the files of the one before.
  void InstallLocked(BucketState& state, const ObjectMeta& meta);
  // The adopted files become the object, or go on failure.
  rz::Result<ObjectMeta> CommitAdopted(const std::string& bucket, ObjectMeta meta, Extents extents);
  // Serializes the changes of one key, file I/O included: taken before mu_, never after.
  std::mutex& KeyMutex(const std::string& bucket, const std::string& key) const;
  rz::Result<PartMeta> CommitPartLocked(const std::string& bucket, const std::string& key, const std::string& id,
                                        PartMeta part, const std::vector<std::string>& temps, Extents slices);
  rz::Result<BucketState*> FindLocked(const std::string& name) const;

  // Hands the files of extents in dir to the reaper.
  void DiscardLocked(const std::string& dir, const Extents& extents);
  // Moves a folder out of the way (into the temporary folder) and hands it to the reaper.
  void DiscardFolderLocked(const std::string& dir);

  std::string dir_;
  Clock clock_;
  std::function<void()> commit_pause_;
  mutable std::array<std::mutex, 64> key_mu_;
  mutable std::mutex mu_;
  std::condition_variable commits_changed_;  // with mu_: a bucket's commits or closing changed
  mutable std::map<std::string, BucketState> buckets_;
  Reaper reaper_;  // last: drained before the rest goes
};

// Keyed hash of an object key: the stem of its files.
std::string KeyFileStem(const std::string& key);

nlohmann::json ObjectMetaToJson(const ObjectMeta& meta);
std::optional<ObjectMeta> ObjectMetaFromJson(const nlohmann::json& json);

}  // namespace emu
