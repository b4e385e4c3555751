/*
 * Builds request bodies that carry their size and Base64 MD5, so the digest describes exactly the
 * bytes the body will send. Bytes are digested in memory. A small file is read whole into memory;
 * a larger one is digested in a streaming pass and then seeked back to its start. A file section
 * is digested through one reader and sent through a fresh one. CalculateContentMD5 is the
 * streaming digest behind the file paths, and ReadExactly reuses its error texts.
 */
#include "sdk/core/body.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "fmt/printf.h"
#include "platform/files.h"
#include "util/digest.h"
#include "util/random.h"

namespace rz::sdk::core {

// The digest and the size are taken before bytes is moved into the reader, which empties it.
Result<Body> NewBodyFromBytes(std::string bytes) {
  std::string md5 = digest::Md5Base64(bytes);
  auto size = static_cast<int64_t>(bytes.size());
  return Body(std::make_shared<StringReader>(std::move(bytes)), size, std::move(md5));
}

Result<Body> NewBodyFromString(std::string text) { return NewBodyFromBytes(std::move(text)); }

namespace {

// A file up to this size is read once into memory: digested and sent from the
// same bytes, without a second pass over the file, and closed at once.
constexpr int64_t kReadOnceUpTo = 64 * 1024;

// Exactly size bytes of the stream, with the errors of CalculateContentMD5.
Result<std::string> ReadExactly(ReadCloser& stream, int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t copied = 0;
  while (copied < bytes.size()) {
    auto n = stream.Read(bytes.data() + copied, bytes.size() - copied);
    if (!n) return std::unexpected(Error::Message(fmt::sprintf("calculate content-md5 occurs error: %s", n.error().text())));
    // A zero-byte read before all size bytes arrive ends the read as EOF instead of looping
    // forever.
    if (*n == 0) return std::unexpected(Error::Message("calculate content-md5 occurs error: EOF"));
    copied += *n;
  }
  return bytes;
}

}  // namespace

Result<Body> NewBodyFromFile(const std::string& path) {
  auto fd = platform::OpenFile(path, platform::kOpenRead);
  if (!fd) return std::unexpected(Error::FromErrno("open", path, fd.error()));
  auto reader = std::make_shared<FileReader>(*fd, path);  // owns fd from here on
  auto st = platform::StatusOfOpen(*fd);
  if (!st) return std::unexpected(Error::FromErrno("stat", path, st.error()));
  // Example: a file of 65536 bytes is read once, while one of 65537 bytes takes the
  // digest-then-seek path below.
  if (st->size <= kReadOnceUpTo) {
    auto bytes = ReadExactly(*reader, st->size);
    // Closed before the read result is checked, so the descriptor is released on both outcomes.
    reader->Close();
    if (!bytes) return std::unexpected(bytes.error());
    return NewBodyFromBytes(std::move(*bytes));
  }
  auto md5 = CalculateContentMD5(*reader, st->size);
  if (!md5) return std::unexpected(md5.error());
  // The digest pass left the position at the end; seeking to 0 makes the body send from the first
  // byte.
  if (const int err = platform::SeekFile(*fd, 0, SEEK_SET); err != 0) return std::unexpected(Error::FromErrno("seek", path, err));
  return Body(std::move(reader), st->size, *md5);
}

Result<Body> NewBodyFromSectionFile(int fd, int64_t offset, int64_t size) {
  // This reader serves only the digest; the body gets a new SectionReader, so sending starts again
  // at offset.
  SectionReader digest_reader(fd, offset, size);
  auto md5 = CalculateContentMD5(digest_reader, size);
  if (!md5) return std::unexpected(md5.error());
  if (const int err = platform::SeekFile(fd, 0, SEEK_SET); err != 0) return std::unexpected(Error::FromErrno("seek", "section", err));
  return Body(std::make_shared<SectionReader>(fd, offset, size), size, *md5);
}

Result<Body> NewBodyFromSizedReader(sdk::Stream stream, int64_t size) {
  auto all = ReadAll(*stream);
  if (!all) return std::unexpected(all.error());
  // Example: for a 10-byte stream, a size of 4 sends and digests the first 4 bytes, while a size
  // of 12 is refused here.
  if (size > static_cast<int64_t>(all->size())) {
    return std::unexpected(Error::Client("given size can't be bigger than the reader actual size"));
  }
  // A negative size is kept as given, with an empty stream and no MD5.
  if (size < 0) return Body(std::make_shared<StringReader>(std::string()), size, "");
  all->resize(static_cast<size_t>(size));
  std::string md5 = digest::Md5Base64(*all);
  return Body(std::make_shared<StringReader>(std::move(*all)), size, std::move(md5));
}

Result<std::string> CalculateContentMD5(ReadCloser& stream, int64_t size) {
  digest::Md5 md5;
  int64_t copied = 0;
  char buf[64 * 1024];
  while (copied < size) {
    // Each read asks for at most 64 KiB and never past size, so no byte beyond the requested span
    // is consumed.
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, size - copied));
    auto n = stream.Read(buf, want);
    if (!n) return std::unexpected(Error::Message(fmt::sprintf("calculate content-md5 occurs error: %s", n.error().text())));
    if (*n == 0) return std::unexpected(Error::Message("calculate content-md5 occurs error: EOF"));
    md5.Update(buf, *n);
    copied += static_cast<int64_t>(*n);
  }
  if (copied != size) {
    return std::unexpected(Error::Message(fmt::sprintf("calculate content-md5 writing size %d != size %d", copied, size)));
  }
  return digest::Base64Encode(md5.Finish());
}

std::string NewRequestId() { return util::NewUuid(); }

}  // namespace rz::sdk::core
