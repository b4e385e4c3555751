// One object up, down or across, each routine taking one request. Below its
// size limit a routine sends one request; above it moves the object in parts
// and keeps a breakpoint record, so a failed or interrupted transfer resumes
// with the parts it lacks. The handler's entries (handler.h) take the same
// requests; the fields they alone read say so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/output.h"
#include "service/mox_client_process.h"
#include "transfer/environment.h"
#include "util/error.h"

namespace rz::transfer {

using ClientPtr = std::shared_ptr<service::moxClientInterface>;

// Where one request ends and parts begin. The single-object routines and the
// multipart routines draw the upload and copy lines one byte apart: exactly
// 32 MiB (100 MiB) goes in one request from the single-object routine, in
// parts when handed to the multipart routine itself.
inline constexpr int64_t kUploadLimit = 33554432;
inline constexpr int64_t kCopyLimit = 104857600;
inline constexpr int64_t kDownloadLimit = 104857600;

// The handler's Upload and Copy.
inline bool FileGoesUpInOneRequest(int64_t size) { return size <= kUploadLimit; }
inline bool ObjectIsCopiedInOneRequest(int64_t size) { return size <= kCopyLimit; }
// UploadObject and CopyObject, after their own look at the size.
inline bool HandedInFileGoesUpInOneRequest(int64_t size) { return size < kUploadLimit; }
inline bool HandedInObjectIsCopiedInOneRequest(int64_t size) { return size < kCopyLimit; }
// Both download routines.
inline bool ObjectComesDownInOneRequest(int64_t size) { return size < kDownloadLimit; }

// Sizes are bytes, times Unix seconds; gtime is when the caller read size and
// mtime (older than a minute, they are read again).
struct SourceState {
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t gtime = 0;
};

// What the answers of ranged reads say of the whole object.
struct ObjectIdentity {
  std::string etag;   // without quotes; empty when the service named none
  std::string crc32;  // as the service reports it; empty when it keeps none
};

// What one ranged read of an object's first KiB tells of it: its size and
// time (gtime when the answer came), its identity and its first bytes (up to
// 1 KiB). It stands in for a look-up of the metadata, so that a large download
// needs only the read of its last KiB before its parts begin.
struct ObjectProbe {
  SourceState source;
  ObjectIdentity id;
  std::string head;
};
Result<ObjectProbe> ProbeObject(const Environment& env, service::moxClientInterface& client,
                                const std::string& bucket, const std::string& key);

// How a download reads its local path. A path the user typed may name a folder
// to put the object in under its own name; a path that a listing mapped the
// key to is the file itself, so a folder (or anything but a regular file)
// found there fails the entry instead of taking the object under another name.
enum class DownloadTarget { AsNamed, Exact };

// The console is the run's switches; a request is built after they are set.
struct UploadRequest {
  ClientPtr client;
  std::string filePath;  // read
  std::string bucket;
  std::string key;
  std::string storageClass;
  SourceState source;
  bool restart = false;             // ignore the breakpoint record
  std::string label = "Uploading";  // the progress bar's caption ("Retry " before it on a fresh start)
  console::Console console{};
  std::string shownPath{};  // the handler's success line names it; empty: filePath
};

struct DownloadRequest {
  ClientPtr client;
  std::string bucket;
  std::string key;
  std::string dstPath;      // the file; for the handler's Download, as target says
  std::string tmpFolder{};  // empty: beside dstPath
  SourceState source{};     // size and mtime both 0: unknown (the handler looks)
  bool restart = false;
  std::string label = "Downloading";
  console::Console console{};
  // Set true on success when the object keeps neither a CRC-32 nor an MD5
  // ETag, so the bytes could not be checked against it; may be null.
  bool* unverified = nullptr;
  // The handler's Download: an existing file is covered without asking, and
  // how dstPath is read.
  bool yes = false;
  DownloadTarget target = DownloadTarget::AsNamed;
  // What the handler's look at the object found; without it, or when it is
  // older than a minute, DownloadObject looks again.
  std::optional<ObjectProbe> probe{};
};

struct CopyRequest {
  ClientPtr srcClient;  // metadata and fingerprint
  ClientPtr dstClient;  // everything else
  std::string srcBucket;
  std::string srcKey;
  std::string dstBucket;
  std::string dstKey;
  std::string storageClass;
  SourceState source;
  bool restart = false;
  std::string label = "Copying";
  console::Console console{};
};

// Below 32 MiB one PUT, else a resumable multipart upload.
Error UploadObject(const Environment& env, const UploadRequest& request);
// One PUT of the whole file, which must not change while it goes up: a file
// that changed is sent again with its current bytes, a few times at most. If
// it keeps changing, the error says so, and an object left holding one of its
// earlier versions with a date a later run would take for current is removed,
// so that the next run sends the file again.
Error PutFileChecked(service::moxClientInterface& client, const std::string& filePath, const std::string& bucket,
                     const std::string& key, const std::string& storageClass);
// Below 100 MiB one GET, else ranged parts into "rirazo.temp.<id>" beside
// dstPath (or in tmpFolder), renamed into place when complete.
Error DownloadObject(const Environment& env, const DownloadRequest& request);
// Below 100 MiB one CopyObject, else a resumable multipart copy.
Error CopyObject(const Environment& env, const CopyRequest& request);

// Lower-case hex MD5 of the inclusive byte ranges (start, end, start, end...).
// With seen, also what the first answer says of the object; answers that name
// different ETags fail, as the object changed between them.
Result<std::string> GetObjectMd5(service::moxClientInterface& client, const std::string& bucket,
                                 const std::string& key, const std::vector<int64_t>& ranges,
                                 ObjectIdentity* seen = nullptr);

// The error of a download whose object changed since its first bytes came:
// was is the ETag it had then, now the one it has.
Error ObjectChanged(const std::string& bucket, const std::string& key, const std::string& was,
                    const std::string& now);

}  // namespace rz::transfer
