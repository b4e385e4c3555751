/*
 * Keeps buckets, objects and multipart uploads in files under one folder, mirroring each bucket's
 * metadata, objects and uploads in memory under mu_. Object data lives in data files described by
 * extents (file, offset, length, CRC-32), so a copy or a completed upload can reuse files by hard
 * link or rename instead of rewriting bytes. A write fills a staging file or linked temps under
 * tmp, Adopt renames them into place, the metadata JSON is written atomically, and only then is
 * the in-memory entry swapped and the old files queued for the reaper thread. Load rebuilds the
 * maps at start and removes files that no metadata names.
 */
#include "storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <zlib.h>

#include "errors.h"
#include "util/digest.h"
#include "util/random.h"

namespace fs = std::filesystem;

namespace emu {

namespace {

std::string RandomHex(size_t bytes) { return rz::util::RandomHex(bytes); }

rz::Error IoFailure(const std::string& what, const std::string& path) {
  return InternalError(what + " " + path + ": " + std::strerror(errno));
}

// Writes to a random-suffixed temp beside the target and renames it over the target, so a reader
// or a restart sees the old or the new JSON, never half of one. Load removes leftover ".tmp-"
// files.
rz::Error WriteJsonAtomic(const std::string& path, const nlohmann::json& json) {
  std::string tmp = path + ".tmp-" + RandomHex(6);
  std::string text = json.dump();
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return IoFailure("create", tmp);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    // EINTR is retried. A zero or negative write counts as failure, and the temp is removed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto err = IoFailure("write", tmp);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // Assigning an empty Fd closes the file before the rename.
  fd = Fd();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = IoFailure("rename", tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

std::optional<nlohmann::json> ReadJson(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // A missing file, invalid JSON or a non-object all give nullopt.
  auto json = nlohmann::json::parse(ss.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

nlohmann::json BucketToJson(const BucketMeta& b) {
  return {{"name", b.name},         {"owner", b.owner},       {"region", b.region},
          {"created", b.created},   {"cannedAcl", b.canned_acl}, {"aclGrants", b.acl_grants},
          {"logging", b.logging},   {"lifecycle", b.lifecycle}, {"storageClass", b.storage_class}};
}

// name, owner, region and created are required; a missing or mistyped one throws and yields
// nullopt. The other fields fall back to defaults.
std::optional<BucketMeta> BucketFromJson(const nlohmann::json& j) {
  try {
    BucketMeta b;
    b.name = j.at("name").get<std::string>();
    b.owner = j.at("owner").get<std::string>();
    b.region = j.at("region").get<std::string>();
    b.created = j.at("created").get<int64_t>();
    b.canned_acl = j.value("cannedAcl", "private");
    b.acl_grants = j.value("aclGrants", nlohmann::json());
    b.logging = j.value("logging", nlohmann::json());
    b.lifecycle = j.value("lifecycle", nlohmann::json());
    b.storage_class = j.value("storageClass", "STANDARD");
    return b;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json ExtentsToJson(const Extents& extents) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : extents) {
    out.push_back({{"file", e.file},
                   {"offset", e.offset},
                   {"length", e.length},
                   {"crc32", e.crc32 ? nlohmann::json(*e.crc32) : nlohmann::json()}});
  }
  return out;
}

// Data written before objects had extents named one whole file ("dataFile").
Extents ExtentsFromJson(const nlohmann::json& j, int64_t size, std::optional<uint32_t> crc) {
  // Without "extents", the record becomes a single extent covering the whole data file, carrying
  // the object's CRC.
  Extents out;
  if (!j.contains("extents")) {
    out.push_back(Extent{j.at("dataFile").get<std::string>(), 0, size, crc});
    return out;
  }
  int64_t total = 0;
  for (const auto& e : j.at("extents")) {
    Extent x;
    x.file = e.at("file").get<std::string>();
    x.offset = e.at("offset").get<int64_t>();
    x.length = e.at("length").get<int64_t>();
    if (e.contains("crc32") && !e["crc32"].is_null()) x.crc32 = e["crc32"].get<uint32_t>();
    // A file name must be non-empty and contain no '/', so it stays inside its folder. Offsets and
    // lengths must not be negative.
    if (x.file.empty() || x.file.find('/') != std::string::npos || x.offset < 0 || x.length < 0) {
      throw nlohmann::json::other_error::create(501, "bad extent", &j);
    }
    total += x.length;
    out.push_back(std::move(x));
  }
  // Lengths must sum to the size: 60 + 40 for a 100-byte object. The throw makes the callers'
  // catch reject the whole record, so Load skips it.
  if (total != size) throw nlohmann::json::other_error::create(501, "extents do not add up to the size", &j);
  return out;
}

nlohmann::json PartToJson(const PartMeta& p) {
  return {{"number", p.number},  {"size", p.size}, {"etag", p.etag}, {"crc32", p.crc32},
          {"lastModified", p.last_modified}, {"extents", ExtentsToJson(p.extents)}};
}

// All fields are required. A part written in the old dataFile form still loads through
// ExtentsFromJson.
std::optional<PartMeta> PartFromJson(const nlohmann::json& j) {
  try {
    PartMeta p;
    p.number = j.at("number").get<int>();
    p.size = j.at("size").get<int64_t>();
    p.etag = j.at("etag").get<std::string>();
    p.crc32 = j.at("crc32").get<uint32_t>();
    p.last_modified = j.at("lastModified").get<int64_t>();
    p.extents = ExtentsFromJson(j, p.size, p.crc32);
    return p;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Distinct file names of extents, in first-use order.
std::vector<std::string> FilesOf(const Extents& extents) {
  // Lets a file used by several extents be checked, unlinked or discarded only once.
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const auto& e : extents) {
    if (seen.insert(e.file).second) files.push_back(e.file);
  }
  return files;
}

bool AllExist(const fs::path& dir, const Extents& extents) {
  std::error_code ec;
  for (const auto& f : FilesOf(extents)) {
    // An error from exists counts as missing, so Load drops the record.
    if (!fs::exists(dir / f, ec)) return false;
  }
  return true;
}

void UnlinkAll(const std::string& dir, const Extents& extents) {
  for (const auto& f : FilesOf(extents)) ::unlink((dir + "/" + f).c_str());
}

// Copies a whole file through the kernel where it can, else through memory.
bool CopyWholeFile(int in, int out) {
  struct stat st {};
  if (::fstat(in, &st) != 0) return false;
  off_t from = 0;
  int64_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      left -= n;
      continue;
    }
    // Zero before `left` reaches 0 means the source ended early.
    if (n == 0) return false;
    std::vector<char> buf(1 << 20);
    while (left > 0) {
      ssize_t r = ::pread(in, buf.data(), static_cast<size_t>(std::min<int64_t>(left, 1 << 20)), from);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      for (ssize_t done = 0; done < r;) {
        ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(r - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
      }
      from += r;
      left -= r;
    }
  }
  return true;
}

nlohmann::json UploadToJson(const UploadMeta& u) {
  return {{"id", u.id}, {"key", u.key}, {"initiated", u.initiated}, {"proto", ObjectMetaToJson(u.proto)}};
}

}  // namespace

// Closes only a valid descriptor; a released or empty Fd holds a negative value.
Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the current descriptor before taking the other's. The self-check keeps self-assignment
// from closing the descriptor it would keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// Removes the staged file unless its path was cleared.
Staging::~Staging() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Writes the whole buffer, retrying EINTR. On failure the buffer is kept and false is returned.
bool Staging::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

// Flushes first when the data would overflow kBuffer, so bytes reach the file in order. Chunks of
// kBuffer or more then bypass the buffer; smaller ones are buffered. With an empty buffer, a chunk
// of exactly kBuffer is written directly without a flush.
bool Staging::Append(const char* data, size_t size) {
  if (buffer_.size() + size > kBuffer && !Flush()) return false;
  if (size >= kBuffer) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_.get(), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

// The thread starts at construction and removes the paths passed to Discard.
Reaper::Reaper() : thread_([this] { Run(); }) {}

// stop_ is set under the lock before waking the thread. Run returns only once the queue is empty,
// so queued paths are removed before destruction ends.
Reaper::~Reaper() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Reaper::Discard(std::string path) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(path));
  }
  wake_.notify_all();
}

// Swapping the queue into a local batch lets removal run without mu_, so Discard, which the store
// calls under its own lock, never waits on the disk.
void Reaper::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Reached only when stop_ is set and nothing is queued.
    if (queue_.empty()) return;  // stopping, and nothing left
    std::vector<std::string> batch;
    batch.swap(queue_);
    lock.unlock();
    std::error_code ec;
    for (const auto& path : batch) fs::remove_all(path, ec);
    lock.lock();
  }
}

// Removes the temporary links unless a commit cleared paths_ after adopting them.
Linked::~Linked() {
  for (const auto& p : paths_) {
    if (!p.empty()) ::unlink(p.c_str());
  }
}

bool Linked::ComputeMissingCrcs() {
  std::vector<char> buf;
  for (auto& slice : slices_) {
    if (slice.crc32) continue;
    // slice.file holds an index into paths_ as decimal text, set by LinkObject: "1" reads
    // paths_[1].
    Fd fd(::open(paths_[std::stoul(slice.file)].c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    if (buf.empty()) buf.resize(1 << 20);
    uint32_t crc = 0;
    // Reads the slice 1 MiB at a time from its offset, chaining the CRC.
    for (int64_t at = 0; at < slice.length;) {
      ssize_t n = ::pread(fd.get(), buf.data(), static_cast<size_t>(std::min<int64_t>(slice.length - at, 1 << 20)),
                          slice.offset + at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      crc = rz::digest::Crc32Bytes(buf.data(), static_cast<size_t>(n), crc);
      at += n;
    }
    slice.crc32 = crc;
  }
  return true;
}

// Requires every slice to have a CRC (see ComputeMissingCrcs). Combines them in slice order with
// each slice's length.
uint32_t Linked::Crc32() const {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (const auto& slice : slices_) crc = crc32_combine(crc, *slice.crc32, static_cast<z_off_t>(slice.length));
  return static_cast<uint32_t>(crc);
}

int64_t Linked::size() const {
  int64_t total = 0;
  for (const auto& slice : slices_) total += slice.length;
  return total;
}

ssize_t ObjectData::ReadAt(int64_t offset, char* buffer, size_t size) const {
  // Pieces are in object order, so upper_bound finds the first piece starting after offset and
  // --it the one holding it. An offset before the first piece reads nothing.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](int64_t at, const Piece& p) { return at < p.start; });
  if (it == pieces_.begin()) return 0;
  --it;
  size_t done = 0;
  // Crosses into following pieces as needed. With pieces {start 0, length 50} and {start 50,
  // length 50}, ReadAt(40, buf, 20) takes 10 bytes from each.
  while (done < size && it != pieces_.end()) {
    const int64_t within = offset + static_cast<int64_t>(done) - it->start;
    if (within < 0) break;  // a gap: the stretch opened ends here
    if (within >= it->length) {
      ++it;
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(it->length - within, static_cast<int64_t>(size - done)));
    ssize_t n = ::pread(it->fd->get(), buffer + done, want, static_cast<off_t>(it->file_offset + within));
    if (n < 0 && errno == EINTR) continue;
    // A read error after some bytes returns the count so far. An error on the first read returns
    // -1.
    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (n == 0) break;  // the file is shorter than its extent says
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// A keyed SHA-256 in hex, so every key maps to a fixed-length file name without '/'.
std::string KeyFileStem(const std::string& key) { return rz::digest::HmacSha256Hex("mox-emulator object key", key); }

nlohmann::json ObjectMetaToJson(const ObjectMeta& m) {
  nlohmann::json j = {{"key", m.key},
                      {"size", m.size},
                      {"etag", m.etag},
                      {"lastModified", m.last_modified},
                      {"storageClass", m.storage_class},
                      {"contentType", m.content_type},
                      {"headers", m.headers},
                      {"userMeta", m.user_meta},
                      {"extents", ExtentsToJson(m.extents ? *m.extents : Extents())}};
  // Stored as null when the object has no CRC-32.
  j["crc32"] = m.crc32 ? nlohmann::json(*m.crc32) : nlohmann::json();
  return j;
}

std::optional<ObjectMeta> ObjectMetaFromJson(const nlohmann::json& j) {
  try {
    ObjectMeta m;
    m.key = j.at("key").get<std::string>();
    m.size = j.at("size").get<int64_t>();
    m.etag = j.at("etag").get<std::string>();
    m.last_modified = j.at("lastModified").get<int64_t>();
    m.storage_class = j.at("storageClass").get<std::string>();
    m.content_type = j.at("contentType").get<std::string>();
    m.headers = j.at("headers").get<std::map<std::string, std::string>>();
    m.user_meta = j.at("userMeta").get<std::map<std::string, std::string>>();
    if (j.contains("crc32") && !j["crc32"].is_null()) m.crc32 = j["crc32"].get<uint32_t>();
    // Extents are required unless the record has the old dataFile form.
    m.extents = std::make_shared<const Extents>(ExtentsFromJson(j, m.size, m.crc32));
    return m;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

rz::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir, Clock clock) {
  // Without a clock, wall-clock seconds are used.
  if (!clock) clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "buckets", ec);
  if (ec) return std::unexpected(rz::Error::Message("cannot create " + dir + "/buckets: " + ec.message()));
  // tmp is emptied on every open: staging files, links and discarded folders from before are never
  // needed again.
  fs::remove_all(fs::path(dir) / "tmp", ec);
  fs::create_directories(fs::path(dir) / "tmp", ec);
  if (ec) return std::unexpected(rz::Error::Message("cannot create " + dir + "/tmp: " + ec.message()));
  // Stored as an absolute path, so later paths do not depend on the working directory.
  std::unique_ptr<Store> store(new Store(fs::absolute(dir).string(), std::move(clock)));
  if (auto err = store->Load()) return std::unexpected(err);
  return store;
}

rz::Error Store::Load() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(dir_) / "buckets", ec)) {
    auto bjson = ReadJson(entry.path() / "bucket.json");
    if (!bjson) continue;
    auto meta = BucketFromJson(*bjson);
    // A folder whose bucket.json is missing, unreadable or names another bucket is skipped.
    if (!meta || meta->name != entry.path().filename().string()) continue;
    BucketState state;
    state.meta = std::make_shared<const BucketMeta>(std::move(*meta));

    // Data files no metadata names are leftovers of writes cut short.
    std::vector<fs::path> data_files;
    std::set<std::string> referenced;
    fs::path objects = entry.path() / "objects";
    for (const auto& f : fs::directory_iterator(objects, ec)) {
      const auto name = f.path().filename().string();
      if (name.ends_with(".data")) {
        data_files.push_back(f.path());
      } else if (name.ends_with(".json")) {
        auto oj = ReadJson(f.path());
        auto om = oj ? ObjectMetaFromJson(*oj) : std::nullopt;
        // An object whose data files are not all present is not loaded.
        if (om && AllExist(objects, *om->extents)) {
          for (const auto& file : FilesOf(*om->extents)) referenced.insert(file);
          state.objects[om->key] = std::move(*om);
        }
      } else if (name.find(".tmp-") != std::string::npos) {
        fs::remove(f.path(), ec);
      }
    }
    // Runs after the whole folder is read, since a data file can be judged unreferenced only once
    // all metadata is known.
    for (const auto& p : data_files) {
      if (!referenced.contains(p.filename().string())) fs::remove(p, ec);
    }

    for (const auto& u : fs::directory_iterator(entry.path() / "uploads", ec)) {
      auto uj = ReadJson(u.path() / "upload.json");
      if (!uj) continue;
      UploadMeta up;
      try {
        up.id = uj->at("id").get<std::string>();
        up.key = uj->at("key").get<std::string>();
        up.initiated = uj->at("initiated").get<int64_t>();
        auto proto = ObjectMetaFromJson(uj->at("proto"));
        if (!proto) continue;
        up.proto = *proto;
      } catch (const nlohmann::json::exception&) {
        continue;
      }
      std::set<std::string> part_files;
      for (const auto& pf : fs::directory_iterator(u.path(), ec)) {
        const auto name = pf.path().filename().string();
        // Only part-*.json files describe parts; upload.json is read separately above.
        if (!name.starts_with("part-") || !name.ends_with(".json")) continue;
        auto pj = ReadJson(pf.path());
        auto pm = pj ? PartFromJson(*pj) : std::nullopt;
        if (pm && AllExist(u.path(), pm->extents)) {
          for (const auto& file : FilesOf(pm->extents)) part_files.insert(file);
          up.parts[pm->number] = *pm;
        }
      }
      for (const auto& pf : fs::directory_iterator(u.path(), ec)) {
        const auto name = pf.path().filename().string();
        // Removes data files that no loaded part names, and temp leftovers.
        if ((name.ends_with(".data") && !part_files.contains(name)) || name.find(".tmp-") != std::string::npos) {
          fs::remove(pf.path(), ec);
        }
      }
      // Each upload is still loaded, even with no valid parts.
      state.uploads[up.id] = std::move(up);
    }
    auto name = state.meta->name;
    buckets_[name] = std::move(state);
  }
  return {};
}

std::string Store::BucketDir(const std::string& name) const { return dir_ + "/buckets/" + name; }
std::string Store::ObjectsDir(const std::string& name) const { return BucketDir(name) + "/objects"; }
std::string Store::UploadDir(const std::string& bucket, const std::string& id) const {
  return BucketDir(bucket) + "/uploads/" + id;
}

rz::Error Store::SaveBucket(const BucketMeta& meta) const {
  return WriteJsonAtomic(BucketDir(meta.name) + "/bucket.json", BucketToJson(meta));
}

// The caller must hold mu_. The pointer stays valid while the lock is held and the bucket is not
// erased.
rz::Result<Store::BucketState*> Store::FindLocked(const std::string& name) const {
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return std::unexpected(NoSuchBucket(name));
  return &it->second;
}

std::vector<BucketMeta> Store::Buckets() const {
  std::lock_guard lock(mu_);
  std::vector<BucketMeta> out;
  for (const auto& [name, state] : buckets_) out.push_back(*state.meta);
  return out;
}

std::shared_ptr<const BucketMeta> Store::Bucket(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return nullptr;
  // UpdateBucket swaps the pointer rather than changing the target, so a caller holding this copy
  // keeps the version it read.
  return it->second.meta;
}

rz::Error Store::CreateBucket(BucketMeta meta) {
  std::lock_guard lock(mu_);
  if (buckets_.contains(meta.name)) {
    return Refusal(409, "BucketAlreadyExists", "The requested bucket name is not available: " + meta.name);
  }
  // The creation time comes from the store clock, not the caller.
  meta.created = clock_();
  std::error_code ec;
  fs::create_directories(ObjectsDir(meta.name), ec);
  fs::create_directories(BucketDir(meta.name) + "/uploads", ec);
  if (ec) return InternalError("cannot create bucket folder: " + ec.message());
  // The folders and bucket.json are written before the bucket enters the map, so a failure leaves
  // no bucket in memory.
  if (auto err = SaveBucket(meta)) return err;
  BucketState state;
  state.meta = std::make_shared<const BucketMeta>(std::move(meta));
  auto name = state.meta->name;
  buckets_[name] = std::move(state);
  return {};
}

rz::Error Store::DeleteBucket(const std::string& name) {
  std::unique_lock lock(mu_);
  auto it = buckets_.end();
  // Waits while another deletion of the same bucket is closing it, then looks the bucket up again.
  while (true) {  // one deletion at a time
    it = buckets_.find(name);
    if (it == buckets_.end()) return NoSuchBucket(name);
    if (!it->second.closing) break;
    commits_changed_.wait(lock);
  }
  auto not_empty = [&] { return Refusal(409, "BucketNotEmpty", "The bucket you tried to delete is not empty: " + name); };
  // With objects present, the deletion is refused without waiting.
  if (!it->second.objects.empty()) return not_empty();
  // Commits in flight write into the bucket's folder and may yet add an object.
  // Only a closing deletion erases, so the iterator outlives the wait.
  it->second.closing = true;
  // closing makes BeginCommit wait, so no new commit starts. The wait ends when InFlight
  // destructors bring commits to 0.
  commits_changed_.wait(lock, [&] { return it->second.commits == 0; });
  // Waiters are woken once closing is cleared. If the bucket is then erased, their next lookup
  // gives NoSuchBucket.
  it->second.closing = false;
  commits_changed_.notify_all();
  // A commit that finished during the wait may have added an object.
  if (!it->second.objects.empty()) return not_empty();
  // Drop the metadata first so a crash half-way never brings back a half-deleted bucket.
  ::unlink((BucketDir(name) + "/bucket.json").c_str());
  // Moved away, not removed in place: the reaper may still be deleting files of
  // this bucket's objects, and remove_all gives up when an entry vanishes under it.
  DiscardFolderLocked(BucketDir(name));
  buckets_.erase(it);
  return {};
}

// Changes a copy, saves it, and only then swaps it in, so a failed save leaves the old metadata in
// place.
rz::Error Store::UpdateBucket(const std::string& name, const std::function<void(BucketMeta&)>& change) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(name);
  if (!state) return state.error();
  auto updated = std::make_shared<BucketMeta>(*(*state)->meta);
  change(*updated);
  if (auto err = SaveBucket(*updated)) return err;
  (*state)->meta = std::move(updated);
  return {};
}

rz::Result<ObjectMeta> Store::Head(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return std::unexpected(NoSuchKey(key));
  return it->second;
}

rz::Result<OpenedObject> Store::OpenObject(const std::string& bucket, const std::string& key,
                                           const std::function<ByteSpan(const ObjectMeta&)>& pick) const {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return std::unexpected(NoSuchKey(key));
  OpenedObject out{it->second, {}};
  // Without pick, the whole object is opened.
  ByteSpan span = pick ? pick(out.meta) : ByteSpan{0, out.meta.size - 1};
  std::map<std::string, std::shared_ptr<Fd>> open;
  int64_t start = 0;
  for (const auto& e : *out.meta.extents) {
    const int64_t end = start + e.length;  // exclusive
    // Only extents overlapping the span are opened. With extents 0-49 and 50-99 and span {60, 70},
    // only the second is. Descriptors are opened under the lock, so a later replacement that
    // unlinks the files does not cut off this read.
    if (e.length > 0 && start <= span.last && end > span.first) {
      // Each file is opened once and shared by all its pieces.
      auto& fd = open[e.file];
      if (!fd) {
        std::string path = ObjectsDir(bucket) + "/" + e.file;
        fd = std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!*fd) {
          // Running out of descriptors answers 503 SlowDown, which a client may retry.
          if (errno == EMFILE || errno == ENFILE) {
            return std::unexpected(Refusal(503, "SlowDown", "Too many open files; try again"));
          }
          return std::unexpected(IoFailure("open", path));
        }
      }
      out.data.pieces_.push_back(ObjectData::Piece{start, e.offset, e.length, fd});
    }
    start = end;
  }
  return out;
}

rz::Result<std::pair<ObjectMeta, Linked>> Store::LinkObject(
    const std::string& bucket, const std::string& key,
    const std::function<rz::Result<ByteSpan>(const ObjectMeta&)>& pick) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return std::unexpected(NoSuchKey(key));
  const ObjectMeta& meta = it->second;
  // pick runs under mu_ against this exact metadata; its error aborts the link.
  auto span = pick(meta);
  if (!span) return std::unexpected(span.error());
  Linked linked;
  std::map<std::string, size_t> index;  // source file -> link
  int64_t start = 0;
  for (const auto& e : *meta.extents) {
    const int64_t end = start + e.length;
    // Clips the extent to the span. Example: an extent at object bytes 0-99 and span {10, 29} give
    // from 10 and to 29, so the slice has offset e.offset + 10, length 20 and no CRC.
    const int64_t from = std::max(start, span->first);
    const int64_t to = std::min(end - 1, span->last);
    if (e.length > 0 && from <= to) {
      // Each source file is linked once. slice.file holds the link's index as text until Adopt
      // replaces it with a name.
      auto [slot, fresh] = index.try_emplace(e.file, linked.paths_.size());
      if (fresh) {
        std::string source = ObjectsDir(bucket) + "/" + e.file;
        std::string temp = dir_ + "/tmp/" + RandomHex(12);
        // A hard link gives the data a second name, so discarding the source object later does not
        // remove bytes the link still needs.
        if (::link(source.c_str(), temp.c_str()) != 0) {
          // File systems without hard links (or a file at its link limit): copy it.
          Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
          Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
          if (!in || !out || !CopyWholeFile(in.get(), out.get())) {
            auto err = IoFailure("copy", source);
            ::unlink(temp.c_str());
            return std::unexpected(err);
          }
        }
        linked.paths_.push_back(temp);
      }
      Extent slice;
      slice.file = std::to_string(slot->second);
      slice.offset = e.offset + (from - start);
      slice.length = to - from + 1;
      // The stored CRC is reused only when the slice covers the whole extent.
      if (from == start && to == end - 1) slice.crc32 = e.crc32;
      linked.slices_.push_back(std::move(slice));
    }
    start = end;
  }
  return std::make_pair(meta, std::move(linked));
}

rz::Result<Staging> Store::NewStaging() {
  std::string path = dir_ + "/tmp/" + RandomHex(12);
  // O_EXCL fails rather than reuse a name that already exists.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoFailure("create", path));
  return Staging(path, std::move(fd));
}

rz::Result<Extents> Store::Adopt(const std::string& dir, const std::string& stem,
                                 const std::vector<std::string>& temps, Extents slices) const {
  std::vector<std::string> names;
  for (const auto& temp : temps) {
    // Each temp becomes stem.<random>.data in dir, in temps order. slice.file indices then resolve
    // to those names: "0" becomes names[0].
    std::string name = stem + "." + RandomHex(8) + ".data";
    if (::rename(temp.c_str(), (dir + "/" + name).c_str()) != 0) {
      auto err = IoFailure("rename", temp);
      // Back to where they came from, so their owner still cleans them up.
      for (size_t i = 0; i < names.size(); ++i) ::rename((dir + "/" + names[i]).c_str(), temps[i].c_str());
      return std::unexpected(err);
    }
    names.push_back(std::move(name));
  }
  for (auto& slice : slices) slice.file = names[std::stoul(slice.file)];
  return slices;
}

std::mutex& Store::KeyMutex(const std::string& bucket, const std::string& key) const {
  // Bucket names have no '/', so the pair maps to one string.
  return key_mu_[std::hash<std::string>{}(bucket + "/" + key) % key_mu_.size()];
}

// When the last commit ends while a deletion waits, it wakes the deletion.
Store::InFlight::~InFlight() {
  std::lock_guard lock(store_.mu_);
  auto state = store_.FindLocked(bucket_);
  if (state && --(*state)->commits == 0 && (*state)->closing) store_.commits_changed_.notify_all();
}

rz::Error Store::BeginCommit(const std::string& bucket) {
  std::unique_lock lock(mu_);
  while (true) {
    auto state = FindLocked(bucket);
    if (!state) return state.error();
    // New commits wait while the bucket is closing. If the deletion then goes through, the next
    // lookup fails with NoSuchBucket.
    if (!(*state)->closing) {
      ++(*state)->commits;
      return {};
    }
    commits_changed_.wait(lock);
  }
}

rz::Error Store::WriteObject(const std::string& bucket, ObjectMeta& meta, Extents extents) const {
  // Sets extents and last_modified on the caller's meta, which the caller then installs and
  // returns.
  meta.extents = std::make_shared<const Extents>(std::move(extents));
  meta.last_modified = clock_();
  return WriteJsonAtomic(ObjectsDir(bucket) + "/" + KeyFileStem(meta.key) + ".json", ObjectMetaToJson(meta));
}

void Store::InstallLocked(BucketState& state, const ObjectMeta& meta) {
  // Only now that the new JSON is in place may the old files go.
  auto old = state.objects.find(meta.key);
  // Old data files go to the reaper only after the new JSON is on disk.
  if (old != state.objects.end()) DiscardLocked(ObjectsDir(state.meta->name), *old->second.extents);
  state.objects[meta.key] = meta;
}

rz::Result<ObjectMeta> Store::CommitAdopted(const std::string& bucket, ObjectMeta meta, Extents extents) {
  // On failure the files just adopted are removed, since no metadata names them.
  if (auto err = WriteObject(bucket, meta, std::move(extents))) {
    UnlinkAll(ObjectsDir(bucket), *meta.extents);
    return std::unexpected(err);
  }
  // Optional hook run between writing the JSON and installing it.
  if (commit_pause_) commit_pause_();
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());  // cannot happen while the commit is in flight
  InstallLocked(**state, meta);
  return meta;
}

// The file work of a commit runs outside mu_: the key's lock keeps commits of
// one key in one order on disk and in memory, and InFlight keeps the bucket.
rz::Result<ObjectMeta> Store::CommitObject(const std::string& bucket, ObjectMeta meta, Staging& staging) {
  std::lock_guard key_lock(KeyMutex(bucket, meta.key));
  if (auto err = BeginCommit(bucket)) return std::unexpected(err);
  InFlight in_flight(*this, bucket);
  if (commit_pause_) commit_pause_();
  // Writes any buffered bytes before the file is renamed.
  if (!staging.Flush()) return std::unexpected(IoFailure("write", staging.path()));
  auto extents = Adopt(ObjectsDir(bucket), KeyFileStem(meta.key), {staging.path()},
                       {Extent{"0", 0, meta.size, meta.crc32}});
  if (!extents) return std::unexpected(extents.error());
  // Marks the staging taken so its destructor does not unlink the renamed path.
  staging.Taken();
  return CommitAdopted(bucket, std::move(meta), std::move(*extents));
}

rz::Result<ObjectMeta> Store::CommitObject(const std::string& bucket, ObjectMeta meta, Linked& linked) {
  std::lock_guard key_lock(KeyMutex(bucket, meta.key));
  if (auto err = BeginCommit(bucket)) return std::unexpected(err);
  InFlight in_flight(*this, bucket);
  if (commit_pause_) commit_pause_();
  auto extents = Adopt(ObjectsDir(bucket), KeyFileStem(meta.key), linked.paths_, linked.slices_);
  if (!extents) return std::unexpected(extents.error());
  // Clearing paths_ keeps Linked's destructor from unlinking files that now belong to the object.
  // If CommitAdopted fails, it removes them itself.
  linked.paths_.clear();
  return CommitAdopted(bucket, std::move(meta), std::move(*extents));
}

rz::Error Store::DeleteObject(const std::string& bucket, const std::string& key) {
  std::lock_guard key_lock(KeyMutex(bucket, key));
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return state.error();
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return NoSuchKey(key);
  // The JSON goes first; should the process stop before the data files are removed, Load deletes
  // them as unreferenced.
  std::string stem = KeyFileStem(key);
  ::unlink((ObjectsDir(bucket) + "/" + stem + ".json").c_str());
  DiscardLocked(ObjectsDir(bucket), *it->second.extents);
  (*state)->objects.erase(it);
  return {};
}

rz::Error Store::MarkLegacy(const std::string& bucket, const std::string& key) {
  std::lock_guard key_lock(KeyMutex(bucket, key));
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return state.error();
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return NoSuchKey(key);
  ObjectMeta updated = it->second;
  // Clears only the object's CRC-32; its extents keep theirs. The object is then served without
  // the CRC header.
  updated.crc32.reset();
  if (auto err = WriteJsonAtomic(ObjectsDir(bucket) + "/" + KeyFileStem(key) + ".json", ObjectMetaToJson(updated))) {
    return err;
  }
  it->second = std::move(updated);
  return {};
}

rz::Result<ListPage> Store::List(const std::string& bucket, const std::string& prefix, const std::string& delimiter,
                                 const std::string& marker, int max_keys) const {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  const auto& objects = (*state)->objects;
  ListPage page;
  int count = 0;
  std::string last;
  // Starts just after the marker, or at the prefix when the marker sorts before it.
  auto it = marker < prefix ? objects.lower_bound(prefix) : objects.upper_bound(marker);
  while (it != objects.end() && it->first.starts_with(prefix)) {
    std::string entry;
    bool is_prefix = false;
    if (!delimiter.empty()) {
      // The delimiter is searched only past the prefix: key "a/b/c" with prefix "a/" and delimiter
      // "/" gives the group "a/b/".
      size_t pos = it->first.find(delimiter, prefix.size());
      if (pos != std::string::npos) {
        entry = it->first.substr(0, pos + delimiter.size());
        is_prefix = true;
      }
    }
    // A marker such as "a/b/x" lies inside the group "a/b/", which an earlier page already
    // reported, so the group is skipped.
    if (is_prefix && entry <= marker) {
      // A group the previous page already reported (the marker lies in it).
      it = objects.lower_bound(entry + '\xff');
      while (it != objects.end() && it->first.starts_with(entry)) ++it;
      continue;
    }
    // Truncated is set only when another entry remains after max_keys entries. With max_keys 0,
    // the first entry gives truncated and an empty next_marker.
    if (count == max_keys) {
      page.truncated = true;
      page.next_marker = last;
      break;
    }
    ++count;
    // A group counts as one entry toward max_keys, like a key.
    if (is_prefix) {
      page.common_prefixes.push_back(entry);
      last = entry;
      // Jumps near the end of the group, and the loop then steps past any remaining keys that
      // start with it.
      it = objects.lower_bound(entry + '\xff');
      while (it != objects.end() && it->first.starts_with(entry)) ++it;
    } else {
      page.contents.push_back(it->second);
      last = it->first;
      ++it;
    }
  }
  return page;
}

rz::Result<UploadMeta> Store::CreateUpload(const std::string& bucket, ObjectMeta proto) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  UploadMeta up;
  // 16 random bytes in hex.
  up.id = RandomHex(16);
  up.key = proto.key;
  up.initiated = clock_();
  up.proto = std::move(proto);
  std::error_code ec;
  fs::create_directories(UploadDir(bucket, up.id), ec);
  if (ec) return std::unexpected(InternalError("cannot create upload folder: " + ec.message()));
  // upload.json is written before the upload enters the map, so a failure leaves no upload in
  // memory.
  if (auto err = WriteJsonAtomic(UploadDir(bucket, up.id) + "/upload.json", UploadToJson(up))) {
    return std::unexpected(err);
  }
  (*state)->uploads[up.id] = up;
  return up;
}

rz::Result<UploadMeta> Store::Upload(const std::string& bucket, const std::string& key, const std::string& id) const {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->uploads.find(id);
  // An id that belongs to another key is answered as unknown.
  if (it == (*state)->uploads.end() || it->second.key != key) return std::unexpected(NoSuchUpload(id));
  return it->second;
}

// The caller holds mu_, so the whole part commit, file work included, runs under the store lock.
rz::Result<PartMeta> Store::CommitPartLocked(const std::string& bucket, const std::string& key, const std::string& id,
                                             PartMeta part, const std::vector<std::string>& temps, Extents slices) {
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != key) return std::unexpected(NoSuchUpload(id));
  std::string dir = UploadDir(bucket, id);
  auto extents = Adopt(dir, "part-" + std::to_string(part.number), temps, std::move(slices));
  if (!extents) return std::unexpected(extents.error());
  part.extents = std::move(*extents);
  part.last_modified = clock_();
  // A re-uploaded part number overwrites part-N.json. The old part's files go to the reaper only
  // after the new JSON is written.
  if (auto err = WriteJsonAtomic(dir + "/part-" + std::to_string(part.number) + ".json", PartToJson(part))) {
    UnlinkAll(dir, part.extents);
    return std::unexpected(err);
  }
  auto old = it->second.parts.find(part.number);
  if (old != it->second.parts.end()) DiscardLocked(dir, old->second.extents);
  it->second.parts[part.number] = part;
  return part;
}

rz::Result<PartMeta> Store::CommitPart(const std::string& bucket, const std::string& key, const std::string& id,
                                       PartMeta part, Staging& staging) {
  std::lock_guard lock(mu_);
  if (!staging.Flush()) return std::unexpected(IoFailure("write", staging.path()));
  // The single extent "0" refers to the staged file.
  Extents slices{Extent{"0", 0, part.size, part.crc32}};
  auto committed = CommitPartLocked(bucket, key, id, std::move(part), {staging.path()}, std::move(slices));
  if (committed) staging.Taken();
  return committed;
}

rz::Result<PartMeta> Store::CommitPart(const std::string& bucket, const std::string& key, const std::string& id,
                                       PartMeta part, Linked& linked) {
  std::lock_guard lock(mu_);
  auto committed = CommitPartLocked(bucket, key, id, std::move(part), linked.paths_, linked.slices_);
  // Clears paths_ only on success; on failure Linked still owns, and removes, its temps.
  if (committed) linked.paths_.clear();
  return committed;
}

rz::Result<ObjectMeta> Store::CompleteUpload(const std::string& bucket, const std::string& id, ObjectMeta meta,
                                             const std::vector<PartMeta>& parts) {
  std::lock_guard key_lock(KeyMutex(bucket, meta.key));
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != meta.key) return std::unexpected(NoSuchUpload(id));
  const std::string dir = UploadDir(bucket, id);
  // The part files move into the objects folder; each file once, however many
  // slices of it the object uses.
  std::vector<std::string> temps;
  std::map<std::string, size_t> index;
  Extents slices;
  for (const auto& part : parts) {
    auto current = it->second.parts.find(part.number);
    // Each listed part must still be the current part, with the same ETag and the same files. A
    // part re-uploaded since the handler's lookup is refused.
    if (current == it->second.parts.end() || current->second.extents.size() != part.extents.size() ||
        current->second.etag != part.etag ||
        !std::equal(part.extents.begin(), part.extents.end(), current->second.extents.begin(),
                    [](const Extent& a, const Extent& b) { return a.file == b.file; })) {
      return std::unexpected(Refusal(400, "InvalidPart",
                                     "Part " + std::to_string(part.number) + " changed while the upload completed"));
    }
    for (const auto& e : part.extents) {
      // A part file used by several slices is moved only once.
      auto [slot, fresh] = index.try_emplace(e.file, temps.size());
      if (fresh) temps.push_back(dir + "/" + e.file);
      Extent slice = e;
      slice.file = std::to_string(slot->second);
      slices.push_back(std::move(slice));
    }
  }
  auto extents = Adopt(ObjectsDir(bucket), KeyFileStem(meta.key), temps, std::move(slices));
  if (!extents) return std::unexpected(extents.error());
  // FilesOf returns the names in first-use order, the same order as temps, so names[i] is where
  // temps[i] went, and the rollback can pair them.
  auto names = FilesOf(*extents);
  if (auto err = WriteObject(bucket, meta, std::move(*extents))) {
    // The parts stay as they were, so the upload can be completed again.
    for (size_t i = 0; i < names.size(); ++i) ::rename((ObjectsDir(bucket) + "/" + names[i]).c_str(), temps[i].c_str());
    return std::unexpected(err);
  }
  // After the object is installed, upload.json goes first, so a restart never brings back an
  // upload whose parts have moved.
  InstallLocked(**state, meta);
  ::unlink((dir + "/upload.json").c_str());
  DiscardFolderLocked(dir);
  (*state)->uploads.erase(it);
  return meta;
}

rz::Error Store::AbortUpload(const std::string& bucket, const std::string& key, const std::string& id) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return state.error();
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != key) return NoSuchUpload(id);
  ::unlink((UploadDir(bucket, id) + "/upload.json").c_str());
  DiscardFolderLocked(UploadDir(bucket, id));
  (*state)->uploads.erase(it);
  return {};
}

void Store::DiscardLocked(const std::string& dir, const Extents& extents) {
  // Files go to the reaper for removal off the lock. Readers that already opened them keep
  // reading.
  for (const auto& f : FilesOf(extents)) reaper_.Discard(dir + "/" + f);
}

void Store::DiscardFolderLocked(const std::string& dir) {
  // Out of the bucket first, so a restart never takes a half-removed folder for data.
  std::string away = dir_ + "/tmp/discarded-" + RandomHex(8);
  // The folder is moved under tmp, which Open empties on restart.
  if (::rename(dir.c_str(), away.c_str()) == 0) {
    reaper_.Discard(std::move(away));
  } else {
    // The reaper may delete entries under the walk; each pass gets further.
    std::error_code ec;
    // Up to five passes, since the reaper may remove entries while remove_all walks the folder.
    for (int pass = 0; pass < 5 && fs::exists(dir, ec); ++pass) fs::remove_all(dir, ec);
  }
}

}  // namespace emu
