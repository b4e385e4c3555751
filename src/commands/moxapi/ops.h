// The bucket-configuration commands: a bucket's ACL, lifecycle, access logging
// and default storage class. Each validates its arguments before anything is
// sent, makes one call through the client it is given, and prints what the
// command shows; a failure is returned for the command's entry to report.
#pragma once

#include <string>
#include <string_view>

#include "commands/moxapi/json_indent.h"
#include "console/output.h"
#include "sdk/mox/client.h"
#include "sdk/mox/json.h"
#include "service/errors.h"

namespace rz::commands {

using sdk::mox::moxClientInterface;

// Bucket paths may be "mox:/b", "mox://b" or the bare name, never with a key.

// Exactly one of aclFile (a JSON ACL document, shown and then sent as read)
// and canned ("private", "public-read", "public-read-write").
service::Outcome<> PutBucketAcl(moxClientInterface& client, const std::string& aclFile, const std::string& bucketPath,
                                const std::string& canned);
service::Outcome<> GetBucketAcl(moxClientInterface& client, const std::string& bucketPath);

// With showTemplate only a sample document is printed and nothing is sent.
service::Outcome<> PutLifecycle(moxClientInterface& client, const std::string& lifecycleFile,
                                const std::string& bucketPath, bool showTemplate);
service::Outcome<> GetLifecycle(moxClientInterface& client, const std::string& bucketPath);
service::Outcome<> DeleteLifecycle(moxClientInterface& client, const std::string& bucketPath);

// Logs of bucketPath go to targetBucketPath under targetPrefix (may be empty).
service::Outcome<> PutLogging(moxClientInterface& client, const std::string& targetBucketPath,
                              const std::string& targetPrefix, const std::string& bucketPath);
service::Outcome<> GetLogging(moxClientInterface& client, const std::string& bucketPath);
service::Outcome<> DeleteLogging(moxClientInterface& client, const std::string& bucketPath);

// The class in any letter case; it is sent in upper case.
service::Outcome<> PutBucketStorageClass(moxClientInterface& client, const std::string& bucketPath,
                                         const std::string& storageClass);
service::Outcome<> GetBucketStorageClass(moxClientInterface& client, const std::string& bucketPath);

// ---- Shared by the command files.

// The bucket of a path that names a bucket and nothing below it; emptyCode is
// raised when it names no bucket at all.
service::Outcome<std::string> checkBucketPath(std::string_view path,
                                              std::string_view emptyCode = service::moxcliBucketNameIsEmpty);
// The same, failing with the code alone: how the get, delete, logging and
// storage-class commands refuse a path.
service::Outcome<std::string> bucketOf(std::string_view path,
                                       std::string_view emptyCode = service::moxcliBucketNameIsEmpty);

// The bytes of a file the user names, if it holds JSON; the code is empty for
// failures that carry their own text.
service::Outcome<std::string> readJsonFile(const std::string& path);

// A JSON document from a file the user names, checked against the record's
// shape; what is sent is the file as read.
template <class Record>
service::Outcome<std::string> readDocument(const std::string& path) {
  auto text = readJsonFile(path);
  if (!text) return text;
  Record record;
  if (Error err = sdk::mox::FromJson(*text, record)) return std::unexpected(service::Failure{"", std::move(err)});
  return text;
}

template <class Record>
void printRecord(const Record& record) {
  console::WriteConsole(IndentJson(sdk::mox::ToJson(record)) + "\n");
}

// A service call's error as the failure of the command.
service::Outcome<> calledOk(Error err);

}  // namespace rz::commands
