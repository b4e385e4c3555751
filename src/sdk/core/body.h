// Request bodies with their size and Base64 MD5, built from bytes, a file, a
// section of an open file or a sized stream; plus the request id generator.
// Constructors return the file system's or stream's error unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/http/stream.h"
#include "util/error.h"

namespace rz::sdk::core {

class Body {
 public:
  Body() = default;
  Body(sdk::Stream stream, int64_t size, std::string content_md5)
      : stream_(std::move(stream)), size_(size), contentMD5_(std::move(content_md5)) {}

  const sdk::Stream& Stream() const { return stream_; }
  void SetStream(sdk::Stream stream) { stream_ = std::move(stream); }
  int64_t Size() const { return size_; }
  const std::string& ContentMD5() const { return contentMD5_; }

 private:
  sdk::Stream stream_;
  int64_t size_ = 0;
  std::string contentMD5_;
};

Result<Body> NewBodyFromBytes(std::string bytes);
Result<Body> NewBodyFromString(std::string text);
// A small file is read into memory at once and closed; the body owns a larger
// one's open file, and sending it closes it.
Result<Body> NewBodyFromFile(const std::string& path);
// Reads [offset, offset + size) of fd at absolute positions; fd stays open and
// its position ends at the start of the file.
Result<Body> NewBodyFromSectionFile(int fd, int64_t offset, int64_t size);
// Keeps the stream's bytes in memory and sends the first size of them.
Result<Body> NewBodyFromSizedReader(sdk::Stream stream, int64_t size);

// Base64 MD5 of exactly size bytes of the stream.
Result<std::string> CalculateContentMD5(ReadCloser& stream, int64_t size);

// 36 characters in the layout of a random (version 4) UUID.
std::string NewRequestId();

}  // namespace rz::sdk::core
