#include "storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "errors.h"
#include "util/digest.h"

namespace fs = std::filesystem;

namespace emu {

namespace {

std::string RandomHex(size_t bytes) { return rz::digest::HexEncode(rz::digest::RandomBytes(bytes)); }

rz::Error IoFailure(const std::string& what, const std::string& path) {
  return InternalError(what + " " + path + ": " + std::strerror(errno));
}

rz::Error WriteJsonAtomic(const std::string& path, const nlohmann::json& json) {
  std::string tmp = path + ".tmp-" + RandomHex(6);
  std::string text = json.dump();
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return IoFailure("create", tmp);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto err = IoFailure("write", tmp);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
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
  auto json = nlohmann::json::parse(ss.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

nlohmann::json BucketToJson(const BucketMeta& b) {
  return {{"name", b.name},         {"owner", b.owner},       {"region", b.region},
          {"created", b.created},   {"cannedAcl", b.canned_acl}, {"aclGrants", b.acl_grants},
          {"logging", b.logging},   {"lifecycle", b.lifecycle}, {"storageClass", b.storage_class}};
}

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

nlohmann::json PartToJson(const PartMeta& p) {
  return {{"number", p.number}, {"size", p.size}, {"etag", p.etag}, {"crc32", p.crc32},
          {"lastModified", p.last_modified}, {"dataFile", p.data_file}};
}

std::optional<PartMeta> PartFromJson(const nlohmann::json& j) {
  try {
    PartMeta p;
    p.number = j.at("number").get<int>();
    p.size = j.at("size").get<int64_t>();
    p.etag = j.at("etag").get<std::string>();
    p.crc32 = j.at("crc32").get<uint32_t>();
    p.last_modified = j.at("lastModified").get<int64_t>();
    p.data_file = j.at("dataFile").get<std::string>();
    return p;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json UploadToJson(const UploadMeta& u) {
  return {{"id", u.id}, {"key", u.key}, {"initiated", u.initiated}, {"proto", ObjectMetaToJson(u.proto)}};
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Staging::~Staging() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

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

bool Staging::CopyFrom(int fd, int64_t offset, int64_t length) {
  if (!Flush()) return false;
  off_t in = offset;
  while (length > 0) {
    ssize_t n = ::copy_file_range(fd, &in, fd_.get(), nullptr, static_cast<size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      length -= n;
      continue;
    }
    if (n == 0) return false;  // the source is shorter than its metadata says
    // Kernels or file systems without copy_file_range: copy through memory.
    std::vector<char> buf(1 << 20);
    while (length > 0) {
      ssize_t r = ::pread(fd, buf.data(), std::min<int64_t>(length, buf.size()), in);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (!Append(buf.data(), static_cast<size_t>(r)) || !Flush()) return false;
      in += r;
      length -= r;
    }
  }
  return true;
}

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
                      {"dataFile", m.data_file}};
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
    m.data_file = j.at("dataFile").get<std::string>();
    if (j.contains("crc32") && !j["crc32"].is_null()) m.crc32 = j["crc32"].get<uint32_t>();
    return m;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

rz::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir, Clock clock) {
  if (!clock) clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "buckets", ec);
  if (ec) return std::unexpected(rz::Error::Message("cannot create " + dir + "/buckets: " + ec.message()));
  fs::remove_all(fs::path(dir) / "tmp", ec);
  fs::create_directories(fs::path(dir) / "tmp", ec);
  if (ec) return std::unexpected(rz::Error::Message("cannot create " + dir + "/tmp: " + ec.message()));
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
    if (!meta || meta->name != entry.path().filename().string()) continue;
    BucketState state;
    state.meta = *meta;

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
        if (om && fs::exists(objects / om->data_file)) {
          referenced.insert(om->data_file);
          state.objects[om->key] = std::move(*om);
        }
      } else if (name.find(".tmp-") != std::string::npos) {
        fs::remove(f.path(), ec);
      }
    }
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
        if (!name.starts_with("part-") || !name.ends_with(".json")) continue;
        auto pj = ReadJson(pf.path());
        auto pm = pj ? PartFromJson(*pj) : std::nullopt;
        if (pm && fs::exists(u.path() / pm->data_file)) {
          part_files.insert(pm->data_file);
          up.parts[pm->number] = *pm;
        }
      }
      for (const auto& pf : fs::directory_iterator(u.path(), ec)) {
        const auto name = pf.path().filename().string();
        if ((name.ends_with(".data") && !part_files.contains(name)) || name.find(".tmp-") != std::string::npos) {
          fs::remove(pf.path(), ec);
        }
      }
      state.uploads[up.id] = std::move(up);
    }
    buckets_[state.meta.name] = std::move(state);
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

rz::Result<Store::BucketState*> Store::FindLocked(const std::string& name) const {
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return std::unexpected(NoSuchBucket(name));
  return &it->second;
}

std::vector<BucketMeta> Store::Buckets() const {
  std::lock_guard lock(mu_);
  std::vector<BucketMeta> out;
  for (const auto& [name, state] : buckets_) out.push_back(state.meta);
  return out;
}

std::optional<BucketMeta> Store::Bucket(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return std::nullopt;
  return it->second.meta;
}

rz::Error Store::CreateBucket(BucketMeta meta) {
  std::lock_guard lock(mu_);
  if (buckets_.contains(meta.name)) {
    return Refusal(409, "BucketAlreadyExists", "The requested bucket name is not available: " + meta.name);
  }
  meta.created = clock_();
  std::error_code ec;
  fs::create_directories(ObjectsDir(meta.name), ec);
  fs::create_directories(BucketDir(meta.name) + "/uploads", ec);
  if (ec) return InternalError("cannot create bucket folder: " + ec.message());
  if (auto err = SaveBucket(meta)) return err;
  BucketState state;
  state.meta = std::move(meta);
  buckets_[state.meta.name] = std::move(state);
  return {};
}

rz::Error Store::DeleteBucket(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return NoSuchBucket(name);
  if (!it->second.objects.empty()) {
    return Refusal(409, "BucketNotEmpty", "The bucket you tried to delete is not empty: " + name);
  }
  // Drop the metadata first so a crash half-way never brings back a half-deleted bucket.
  ::unlink((BucketDir(name) + "/bucket.json").c_str());
  std::error_code ec;
  fs::remove_all(BucketDir(name), ec);
  buckets_.erase(it);
  return {};
}

rz::Error Store::UpdateBucket(const std::string& name, const std::function<void(BucketMeta&)>& change) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(name);
  if (!state) return state.error();
  BucketMeta updated = (*state)->meta;
  change(updated);
  if (auto err = SaveBucket(updated)) return err;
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

rz::Result<OpenedObject> Store::OpenObject(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return std::unexpected(NoSuchKey(key));
  std::string path = ObjectsDir(bucket) + "/" + it->second.data_file;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoFailure("open", path));
  return OpenedObject{it->second, std::move(fd)};
}

rz::Result<Staging> Store::NewStaging() {
  std::string path = dir_ + "/tmp/" + RandomHex(12);
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoFailure("create", path));
  return Staging(path, std::move(fd));
}

rz::Result<ObjectMeta> Store::CommitObjectLocked(BucketState& state, ObjectMeta meta, Staging& staging) {
  const std::string& bucket = state.meta.name;
  if (!staging.Flush()) return std::unexpected(IoFailure("write", staging.path()));
  std::string stem = KeyFileStem(meta.key);
  meta.data_file = stem + "." + RandomHex(8) + ".data";
  meta.last_modified = clock_();
  std::string data_path = ObjectsDir(bucket) + "/" + meta.data_file;
  if (::rename(staging.path().c_str(), data_path.c_str()) != 0) {
    return std::unexpected(IoFailure("rename", staging.path()));
  }
  staging.Taken();
  if (auto err = WriteJsonAtomic(ObjectsDir(bucket) + "/" + stem + ".json", ObjectMetaToJson(meta))) {
    ::unlink(data_path.c_str());
    return std::unexpected(err);
  }
  auto old = state.objects.find(meta.key);
  if (old != state.objects.end()) ::unlink((ObjectsDir(bucket) + "/" + old->second.data_file).c_str());
  state.objects[meta.key] = meta;
  return meta;
}

rz::Result<ObjectMeta> Store::CommitObject(const std::string& bucket, ObjectMeta meta, Staging& staging) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  return CommitObjectLocked(**state, std::move(meta), staging);
}

rz::Error Store::DeleteObject(const std::string& bucket, const std::string& key) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return state.error();
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return NoSuchKey(key);
  std::string stem = KeyFileStem(key);
  ::unlink((ObjectsDir(bucket) + "/" + stem + ".json").c_str());
  ::unlink((ObjectsDir(bucket) + "/" + it->second.data_file).c_str());
  (*state)->objects.erase(it);
  return {};
}

rz::Error Store::MarkLegacy(const std::string& bucket, const std::string& key) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return state.error();
  auto it = (*state)->objects.find(key);
  if (it == (*state)->objects.end()) return NoSuchKey(key);
  ObjectMeta updated = it->second;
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
  auto it = marker < prefix ? objects.lower_bound(prefix) : objects.upper_bound(marker);
  while (it != objects.end() && it->first.starts_with(prefix)) {
    std::string entry;
    bool is_prefix = false;
    if (!delimiter.empty()) {
      size_t pos = it->first.find(delimiter, prefix.size());
      if (pos != std::string::npos) {
        entry = it->first.substr(0, pos + delimiter.size());
        is_prefix = true;
      }
    }
    if (is_prefix && entry <= marker) {
      // A group the previous page already reported (the marker lies in it).
      it = objects.lower_bound(entry + '\xff');
      while (it != objects.end() && it->first.starts_with(entry)) ++it;
      continue;
    }
    if (count == max_keys) {
      page.truncated = true;
      page.next_marker = last;
      break;
    }
    ++count;
    if (is_prefix) {
      page.common_prefixes.push_back(entry);
      last = entry;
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
  up.id = RandomHex(16);
  up.key = proto.key;
  up.initiated = clock_();
  up.proto = std::move(proto);
  std::error_code ec;
  fs::create_directories(UploadDir(bucket, up.id), ec);
  if (ec) return std::unexpected(InternalError("cannot create upload folder: " + ec.message()));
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
  if (it == (*state)->uploads.end() || it->second.key != key) return std::unexpected(NoSuchUpload(id));
  return it->second;
}

rz::Result<PartMeta> Store::CommitPart(const std::string& bucket, const std::string& key, const std::string& id,
                                       PartMeta part, Staging& staging) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != key) return std::unexpected(NoSuchUpload(id));
  if (!staging.Flush()) return std::unexpected(IoFailure("write", staging.path()));
  std::string dir = UploadDir(bucket, id);
  part.data_file = "part-" + std::to_string(part.number) + "." + RandomHex(8) + ".data";
  part.last_modified = clock_();
  std::string data_path = dir + "/" + part.data_file;
  if (::rename(staging.path().c_str(), data_path.c_str()) != 0) {
    return std::unexpected(IoFailure("rename", staging.path()));
  }
  staging.Taken();
  if (auto err = WriteJsonAtomic(dir + "/part-" + std::to_string(part.number) + ".json", PartToJson(part))) {
    ::unlink(data_path.c_str());
    return std::unexpected(err);
  }
  auto old = it->second.parts.find(part.number);
  if (old != it->second.parts.end()) ::unlink((dir + "/" + old->second.data_file).c_str());
  it->second.parts[part.number] = part;
  return part;
}

rz::Result<std::vector<OpenedPart>> Store::OpenParts(const std::string& bucket, const std::string& key,
                                                     const std::string& id, const std::vector<int>& numbers) const {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != key) return std::unexpected(NoSuchUpload(id));
  std::vector<OpenedPart> out;
  for (int n : numbers) {
    auto p = it->second.parts.find(n);
    if (p == it->second.parts.end()) {
      return std::unexpected(Refusal(400, "InvalidPart", "Part " + std::to_string(n) + " was not uploaded"));
    }
    std::string path = UploadDir(bucket, id) + "/" + p->second.data_file;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(IoFailure("open", path));
    out.push_back(OpenedPart{p->second, std::move(fd)});
  }
  return out;
}

rz::Result<ObjectMeta> Store::CompleteUpload(const std::string& bucket, const std::string& id, ObjectMeta meta,
                                             Staging& staging) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return std::unexpected(state.error());
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != meta.key) return std::unexpected(NoSuchUpload(id));
  auto committed = CommitObjectLocked(**state, std::move(meta), staging);
  if (!committed) return committed;
  std::error_code ec;
  ::unlink((UploadDir(bucket, id) + "/upload.json").c_str());
  fs::remove_all(UploadDir(bucket, id), ec);
  (*state)->uploads.erase(it);
  return committed;
}

rz::Error Store::AbortUpload(const std::string& bucket, const std::string& key, const std::string& id) {
  std::lock_guard lock(mu_);
  auto state = FindLocked(bucket);
  if (!state) return state.error();
  auto it = (*state)->uploads.find(id);
  if (it == (*state)->uploads.end() || it->second.key != key) return NoSuchUpload(id);
  std::error_code ec;
  ::unlink((UploadDir(bucket, id) + "/upload.json").c_str());
  fs::remove_all(UploadDir(bucket, id), ec);
  (*state)->uploads.erase(it);
  return {};
}

}  // namespace emu
