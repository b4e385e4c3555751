// The one error value of the program. Empty means success; otherwise it is a
// service error, a client error, a file-system error, end of input or a plain
// message, and text() is exactly what the program prints for it.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <utility>

namespace rz {

class Error {
 public:
  enum class Kind { None, Message, Service, Client, FileSystem, EndOfInput, Transport };

  Error() = default;

  static Error Message(std::string text) { return Error(Kind::Message, std::move(text)); }
  // A refusal of the storage service: code, message, request id, HTTP status.
  static Error Service(std::string code, std::string message, std::string request_id, int status);
  // A failure on our side of the wire (bad argument, transport failure).
  static Error Client(std::string message) { return Error(Kind::Client, std::move(message)); }
  // A file-system failure; not_exist tells "no such file or directory" apart.
  static Error FileSystem(std::string text, bool not_exist = false);
  // From errno of a failed call on path (the message reads "<op> <path>: <strerror>").
  static Error FromErrno(const std::string& op, const std::string& path, int err);
  static Error EndOfInput() { return Error(Kind::EndOfInput, "EOF"); }
  // An HTTP exchange that produced no answer (refused, reset, timed out); the
  // service client retries these.
  static Error Transport(std::string text) { return Error(Kind::Transport, std::move(text)); }
  // A client error for a request that never got an answer, its retries spent:
  // a batch counts these to tell an outage from a refusal.
  static Error Unanswered(std::string message) {
    Error err(Kind::Client, std::move(message));
    err.unanswered_ = true;
    return err;
  }

  // True when this holds an error.
  explicit operator bool() const { return kind_ != Kind::None; }
  bool ok() const { return kind_ == Kind::None; }

  Kind kind() const { return kind_; }
  bool IsService() const { return kind_ == Kind::Service; }
  bool IsClient() const { return kind_ == Kind::Client; }
  bool IsNotExist() const { return kind_ == Kind::FileSystem && not_exist_; }
  bool IsEndOfInput() const { return kind_ == Kind::EndOfInput; }
  bool IsTransport() const { return kind_ == Kind::Transport; }
  // No answer came: a transport failure, or an Unanswered client error.
  bool NeverAnswered() const { return kind_ == Kind::Transport || unanswered_; }

  // The printed text: for a service error "[Code: c; Message: m; RequestId: r]",
  // otherwise the message itself.
  std::string text() const;

  // Service error fields (empty or 0 for other kinds); for a client error
  // message() is its message.
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& request_id() const { return request_id_; }
  int status() const { return status_; }

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::None;
  std::string message_;
  std::string code_;
  std::string request_id_;
  int status_ = 0;
  bool not_exist_ = false;
  bool unanswered_ = false;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace rz

namespace rz {

// A failure that ends the run through the start-up handler in main, which
// prints "Error: <what>!" and exits with status 1. Used only where the program
// gives up on purpose (an unloadable configuration, an unanswerable setting).
class FatalFailure : public std::exception {
 public:
  explicit FatalFailure(std::string what, std::string detail = {})
      : what_(std::move(what)), detail_(std::move(detail)) {}
  const char* what() const noexcept override { return what_.c_str(); }
  // Shown on the line after "Error: <what>!"; may be empty.
  const std::string& detail() const { return detail_; }

 private:
  std::string what_;
  std::string detail_;
};

}  // namespace rz
