/*
 * Implements cp when one side is "-": streaming one object to standard output, or standard input
 * to one object. Both entry points first run CpCommand's own validation, so their refusals match
 * the file-based paths. Downloads read in fixed chunks and write each chunk before the next read,
 * then check the total against the object's metadata. Uploads send a single put when the input
 * fits, and otherwise a multipart upload whose parts come from a buffer that is refilled as it
 * drains.
 */
#include "commands/mox/cp_stream.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "conf/config.h"
#include "console/output.h"
#include "sdk/http/stream.h"
#include "util/digest.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {

// An input of at most this many bytes goes in one PutObjectFromBytes; one byte more switches to
// multipart.
constexpr int64_t kSinglePutLimit = 33554432;  // the single-request limit of file uploads
// Part numbers run from 1, so an input that fills exactly this many parts still succeeds; the next
// non-empty part fails the upload.
constexpr int64_t kMaxParts = 10000;
// Read size of the download loop; the CRC and the byte count advance by at most this much per
// iteration.
constexpr size_t kChunk = 1 << 20;

template <typename... Args>
Error Msg(std::string_view format, const Args&... args) {
  return Error::Message(fmt::sprintf(format, args...));
}

// Passes a ready Failure through unchanged, keeping its code.
std::unexpected<Failure> Fail(Failure failure) { return std::unexpected(std::move(failure)); }
// A bare error gets a failure with no code of its own.
std::unexpected<Failure> Fail(Error err) { return std::unexpected(failureOf(std::move(err))); }

// Installed as the console writer by the download path, so messages never mix with object bytes;
// the flush keeps them ordered against stdout.
void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Up to want bytes appended to out; fewer only at the end of the input.
Error ReadStdin(std::string& out, size_t want) {
  // Appends at the end, so bytes already buffered and not yet sent stay in front.
  const size_t start = out.size();
  out.resize(start + want);
  size_t got = 0;
  while (got < want) {
    size_t n = std::fread(out.data() + start + got, 1, want - got, stdin);
    got += n;
    // fread returns 0 only at end of file or on error; either ends the loop, and ferror below
    // tells them apart.
    if (n == 0) break;
  }
  // Shrinks to what was read, so a short read is what signals end of input to callers.
  out.resize(start + got);
  if (std::ferror(stdin)) return Msg("cannot read standard input");
  return {};
}

int64_t PartSize(const conf::Folder& config) {
  const auto& settings = config.ServerConfigProvider;
  // With no server settings the part size is 10 MiB.
  int64_t mb = settings ? settings->GetMultiUploadPartSize().value : 10;
  // A value below 1 also falls back to 10, so 0 gives 10 × 1048576 = 10485760 bytes per part.
  return (mb < 1 ? 10 : mb) * 1048576;
}

}  // namespace

Outcome<> copyDownloadToStream(CpCommand& cli, const std::string& src, bool recursive) {
  // Switched before validation, so even refusals go to standard error.
  SetConsoleWriter(WriteStderr);  // standard output is the data's alone
  cli.console->disableBar = true;
  // Validation with "-" as destination; a folder source passes it and is refused just below.
  auto checked = cli.copyDownloadPreProcess(src, "-", recursive);
  if (!checked) return std::unexpected(checked.error());
  if (checked->srcIsDir) {
    return Fail(failureOf(moxcliUnsupportMethod, Msg("CLI don't yet support Download to stream")));
  }
  const std::string& bucket = checked->srcBucketName;
  const std::string& key = checked->srcObjectKey;
  moxClientInterface& client = *cli.moxClient;
  // The metadata supplies the expected length, ETag and CRC-32 that the body is checked against
  // afterwards.
  auto meta = client.GetObjectMeta(bucket, key);
  if (!meta) return Fail(meta.error());
  auto got = client.GetObject(bucket, key, nullptr, {});
  if (!got) return Fail(got.error());
  sdk::Stream body = got->Body;
  sdk::CloseOnExit closer{body};
  // Between the two requests the object may have been replaced.
  if (!meta->ETag.empty() && !got->ETag.empty() && meta->ETag != got->ETag) {
    return Fail(Msg("object %s%s/%s changed while being read", "mox:/", bucket, key));
  }
  std::vector<char> buffer(kChunk);
  int64_t written = 0;
  uint32_t crc = 0;
  for (;;) {
    // A read of 0 bytes marks the end of the body; an error reports how many bytes had already
    // gone out.
    auto n = body->Read(buffer.data(), buffer.size());
    if (!n) {
      return Fail(Msg("reading %s%s/%s failed after %d bytes: %s", "mox:/", bucket, key, written, n.error().text()));
    }
    if (*n == 0) break;
    crc = digest::Crc32Bytes(buffer.data(), *n, crc);
    // Each chunk is flushed as written, so a failed write is detected at that chunk and the count
    // in the message is exact.
    if (std::fwrite(buffer.data(), 1, *n, stdout) != *n || std::fflush(stdout) != 0) {
      return Fail(Msg("cannot write to standard output after %d bytes", written));
    }
    written += static_cast<int64_t>(*n);
  }
  // A short body fails only after its bytes were written; the caller of the command sees partial
  // output plus an error.
  if (written != meta->ContentLength) {
    return Fail(Msg("%s%s/%s: received %d bytes of %d", "mox:/", bucket, key, written, meta->ContentLength));
  }
  // The service's CRC is held as a decimal string, so the running CRC-32 is compared in that form;
  // an empty value skips the check.
  if (!meta->Crc32.empty() && meta->Crc32 != std::to_string(crc)) {
    return Fail(
        Msg("%s%s/%s: the data read has CRC-32 %d, the service keeps %s", "mox:/", bucket, key, crc, meta->Crc32));
  }
  return {};
}

Outcome<> copyUploadFromStream(CpCommand& cli, const std::string& dst, const std::string& storageClass) {
  // Recursion is passed as false, since a stream can only be a single object.
  auto checked = cli.copyUploadRequestPreProcess("-", dst, storageClass, false);
  if (!checked) return std::unexpected(checked.error());
  const std::string& bucket = checked->dstBucketName;
  const std::string& key = checked->dstObjectKey;
  const std::string& cls = checked->storageClass;
  moxClientInterface& client = *cli.moxClient;

  // One byte past the limit tells whether one request suffices.
  std::string data;
  // Reading limit+1 bytes: a 10-byte input yields 10 bytes and takes the single put; an input
  // larger than the limit yields limit+1 bytes and goes multipart.
  if (Error err = ReadStdin(data, kSinglePutLimit + 1)) return Fail(err);
  if (static_cast<int64_t>(data.size()) <= kSinglePutLimit) {
    sdk::mox::PutObjectArgs args;
    args.StorageClass = cls;
    auto etag = client.PutObjectFromBytes(bucket, key, data, &args);
    if (!etag) return Fail(etag.error());
  } else {
    const int64_t partSize = PartSize(*cli.config);
    sdk::mox::InitiateMultipartUploadArgs initArgs;
    initArgs.StorageClass = cls;
    auto init = client.InitiateMultipartUpload(bucket, key, "", &initArgs);
    if (!init) return Fail(init.error());
    const std::string uploadId = init->UploadId;
    // Without a file there is nothing to resume from: an upload that failed is
    // aborted so that its parts do not linger on the service.
    auto fail = [&](Error err) -> Outcome<> {
      (void)client.AbortMultipartUpload(bucket, key, uploadId);
      return Fail(err);
    };
    std::vector<sdk::mox::UploadInfoType> uploaded;
    size_t offset = 0;
    for (int64_t number = 1;; ++number) {
      // Refill once less than a part remains. With 10 MiB parts and limit+1 bytes buffered, three
      // parts take 30 MiB; the remaining 2 MiB+1 is moved to the front and topped up towards 10
      // MiB, so the buffer never holds much more than one part.
      if (data.size() - offset < static_cast<size_t>(partSize)) {
        data.erase(0, offset);
        offset = 0;
        if (Error err = ReadStdin(data, static_cast<size_t>(partSize) - data.size())) return fail(err);
      }
      const size_t take = std::min(data.size() - offset, static_cast<size_t>(partSize));
      // Nothing left after a refill means the input ended on a part boundary; the loop ends
      // without sending an empty part.
      if (take == 0) break;
      if (number > kMaxParts) {
        return fail(Msg("standard input needs more than %d parts of %d MiB; raise MultiUploadPartSize", kMaxParts,
                        partSize / 1048576));
      }
      auto etag = client.UploadPartFromBytes(bucket, key, uploadId, static_cast<int>(number),
                                             std::string_view(data).substr(offset, take), nullptr);
      if (!etag) return fail(etag.error());
      // The part list keeps upload order; its number/ETag pairs are what completion needs.
      uploaded.push_back({number, *etag});
      offset += take;
    }
    sdk::mox::CompleteMultipartUploadArgs parts;
    parts.Parts = std::move(uploaded);
    auto done = client.CompleteMultipartUploadFromStruct(bucket, key, uploadId, parts, nullptr);
    if (!done) return fail(done.error());
  }
  // The counts mirror the file-based upload's output; quiet suppresses both lines.
  cli.console->printIfNotQuiet("Upload: %s to %s%s/%s\n", "-", "mox:/", bucket, key);
  cli.console->printIfNotQuiet("[%d] objects uploaded.\n", 1);
  return {};
}

}  // namespace rz::commands
