// Byte streams for request and answer bodies: a pull interface that reports
// errors as values, and the small readers the service client needs (bytes in
// memory owned or borrowed, a file section read at absolute positions, a copy
// kept of what was read so a send can be repeated).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace rz::sdk {

// A readable, closable byte stream. Read returns 0 only at the end of the
// stream. Close releases what the stream holds; closing twice is harmless.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  virtual Result<size_t> Read(char* buf, size_t size) = 0;
  virtual void Close() {}
  // Streams that can start over let a failed send be repeated without
  // keeping a copy of what was sent.
  virtual bool CanRewind() const { return false; }
  // Back to the first byte; false when that failed.
  virtual bool Rewind() { return false; }
  // The bytes still to be read, when the stream holds them all in memory: a
  // sender may then take them in one piece instead of reading.
  virtual std::optional<std::string_view> Unread() const { return std::nullopt; }
};

using Stream = std::shared_ptr<ReadCloser>;

// Owns its bytes; closing does nothing.
class StringReader : public ReadCloser {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t size) override;
  bool CanRewind() const override { return true; }
  bool Rewind() override {
    pos_ = 0;
    return true;
  }
  std::optional<std::string_view> Unread() const override { return std::string_view(data_).substr(pos_); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Borrows bytes that outlive the reader; closing does nothing.
class ViewReader : public ReadCloser {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t size) override;
  bool CanRewind() const override { return true; }
  bool Rewind() override {
    pos_ = 0;
    return true;
  }
  std::optional<std::string_view> Unread() const override { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Owns an open file descriptor and reads it sequentially; Close closes it.
class FileReader : public ReadCloser {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileReader() override { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  Result<size_t> Read(char* buf, size_t size) override;
  void Close() override;
  // From the start of the file.
  bool CanRewind() const override { return fd_ >= 0; }
  bool Rewind() override;

 private:
  int fd_;
  std::string path_;
};

// Reads [offset, offset + size) of a file it does not own with pread, so the
// file position does not matter and closing leaves the file open.
class SectionReader : public ReadCloser {
 public:
  SectionReader(int fd, int64_t offset, int64_t size) : fd_(fd), start_(offset), pos_(offset), end_(offset + size) {}
  Result<size_t> Read(char* buf, size_t size) override;
  bool CanRewind() const override { return true; }
  bool Rewind() override {
    pos_ = start_;
    return true;
  }

 private:
  int fd_;
  int64_t start_;
  int64_t pos_;
  int64_t end_;
};

// Hands out the bytes of another stream and keeps a copy of each, so that a
// send that failed part-way can be repeated complete from memory. Closing it
// leaves the source open: whoever owns the source closes it.
class TeeReader : public ReadCloser {
 public:
  explicit TeeReader(Stream source) : source_(std::move(source)) {}
  Result<size_t> Read(char* buf, size_t size) override;
  // Reads what is still unread and gives up the whole copy. A read error is
  // returned rather than a copy that would be short.
  Result<std::string> Drain();

 private:
  Stream source_;
  std::string copy_;
};

// Closes a stream on every way out of a scope; an empty one is left alone.
class CloseOnExit {
 public:
  explicit CloseOnExit(Stream stream) : stream_(std::move(stream)) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    if (stream_) stream_->Close();
  }

 private:
  Stream stream_;
};

// Reads the stream to its end (or up to limit bytes when limit >= 0).
Result<std::string> ReadAll(ReadCloser& stream, int64_t limit = -1);

}  // namespace rz::sdk
