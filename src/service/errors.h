// Command error codes and the Chinese suggestions shown for known failures,
// keyed by command code or by the service's own error code. The tables are
// fixed at start and read-only afterwards, so any thread may consult them.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace rz::service {

// A command step's outcome; the command goes on only with moxcliSuccess.
using MoxCliErrorCode = std::string;
// How a step of a command fails: the code that picks the suggestion ("" for
// none) and the error to report (empty: the suggestion alone). Nothing below
// the command's entry ends the process; the entry reports this and exits.
struct Failure {
  MoxCliErrorCode code;
  Error err;
};

// A command step's result: its value, or the failure to report.
template <typename T = void>
using Outcome = std::expected<T, Failure>;

// A service error code (or one of the client-side codes below) used as a
// suggestion key.
using MoxErrorCode = std::string;

inline constexpr std::string_view moxcliSuccess = "moxcliSuccess";
inline constexpr std::string_view moxcliOperationCancel = "moxcliOperationCancel";
inline constexpr std::string_view moxcliGetUplaodThreadNumFailed = "moxcliGetUplaodThreadNumFailed";
inline constexpr std::string_view moxcliGetUploadProcessingNumFailed = "moxcliGetUploadProcessingNumFailed";
inline constexpr std::string_view moxcliUnsupportMethod = "moxcliUnsupportMethod";
inline constexpr std::string_view moxcliBucketNameIsEmpty = "moxcliBucketNameIsEmpty";
inline constexpr std::string_view moxcliObjectKeyIsEmpty = "moxcliObjectKeyIsEmpty";
inline constexpr std::string_view moxcliMoxPathIsInvalid = "moxcliMoxPathIsInvalid";
inline constexpr std::string_view moxcliBucketNameContainObjectName = "moxcliBucketNameContainObjectName";
inline constexpr std::string_view moxcliInternalError = "moxcliInternalError";
inline constexpr std::string_view moxcliUnsupportStorageClass = "moxcliUnsupportStorageClass";
inline constexpr std::string_view moxcliSrcBucketIsEmpty = "moxcliSrcBucketIsEmpty";
inline constexpr std::string_view moxcliDstBucketIsEmpty = "moxcliDstBucketIsEmpty";
// A bucket named by cp is missing: the source side (download, remote copy) ...
inline constexpr std::string_view moxcliSrcBucketNotExist = "moxcliSrcBucketNotExist";
// ... and the destination side (upload, remote copy), each with its own text.
inline constexpr std::string_view moxcliDstBucketNotExist = "moxcliDstBucketNotExist";
inline constexpr std::string_view moxcliSrcObjectIsEmpty = "moxcliSrcObjectIsEmpty";
inline constexpr std::string_view moxcliBathcCopyDstObjectEnd = "moxcliBathcCopyDstObjectEnd";
inline constexpr std::string_view moxcliBathcCopySrcObjectEnd = "moxcliBathcCopySrcObjectEnd";
inline constexpr std::string_view moxcliBatchDownlaodSrcObjectEnd = "moxcliBatchDownlaodSrcObjectEnd";
inline constexpr std::string_view moxcliCopyCoverSelf = "moxcliCopyCoverSelf";
inline constexpr std::string_view moxcliCantDownloadFilesToFile = "moxcliCantDownloadFilesToFile";
inline constexpr std::string_view moxcliDirIsNotWritable = "moxcliDirIsNotWritable";
inline constexpr std::string_view moxcliUploadSrcCanntBeDir = "moxcliUploadSrcCanntBeDir";
inline constexpr std::string_view moxcliDstObjectKeyIsEmpty = "moxcliDstObjectKeyIsEmpty";
inline constexpr std::string_view moxcliUploadStreamToDir = "moxcliUploadStreamToDir";
inline constexpr std::string_view moxcliRmDirMustUseRecursive = "moxcliRmDirMustUseRecursive";
inline constexpr std::string_view moxcliExpireLessNegativeOne = "moxcliExpireLessNegativeOne";
inline constexpr std::string_view moxcliSyncExcludeIncludeTimeTog = "moxcliSyncExcludeIncludeTimeTog";
inline constexpr std::string_view moxcliSyncEcludeIncludeTog = "moxcliSyncEcludeIncludeTog";
inline constexpr std::string_view moxcliSyncUploadSrcMustDir = "moxcliSyncUploadSrcMustDir";
inline constexpr std::string_view moxcliSyncDownDstMustDir = "moxcliSyncDownDstMustDir";
inline constexpr std::string_view moxcliSyncLocalToLocal = "moxcliSyncLocalToLocal";
inline constexpr std::string_view moxcliSyncProcessNumLessZero = "moxcliSyncProcessNumLessZero";
inline constexpr std::string_view moxcliInvalidSyncType = "moxcliInvalidSyncType";
inline constexpr std::string_view moxcliPutLifecycleNoConfigAndBucket = "moxcliPutLifecycleNoConfigAndBucket";
inline constexpr std::string_view moxcliPutLogNoTargetBucket = "moxcliPutLogNoTargetBucket";
inline constexpr std::string_view moxcliStorageClasssIsEmpty = "moxcliStorageClasssIsEmpty";
inline constexpr std::string_view moxcliPutAclCannedFileSameTime = "moxcliPutAclCannedFileSameTime";
inline constexpr std::string_view moxcliPutAclCannedDontSupport = "moxcliPutAclCannedDontSupport";
inline constexpr std::string_view moxcliPutAclCannedFileBothEmpty = "moxcliPutAclCannedFileBothEmpty";
// A sync or recursive copy whose source and destination are the same place,
// or one inside the other, would copy its own output or delete its source.
inline constexpr std::string_view moxcliSrcDstOverlap = "moxcliSrcDstOverlap";

// Codes the program raises itself under service-style names.
inline constexpr std::string_view ClientPathNotExist = "ClientPathNotExist";
inline constexpr std::string_view ClientLocalFileNotExist = "ClientLocalFileNotExist";
inline constexpr std::string_view ClientOpenLocalFileFailed = "ClientOpenLocalFileFailed";
inline constexpr std::string_view ClientFollowSymlinkFailed = "ClientFollowSymlinkFailed";
inline constexpr std::string_view ClientInitMoxClientFailed = "ClientInitMoxClientFailed";
// Every client-side error is reported under this code (spelling as shipped).
inline constexpr std::string_view CleintZevError = "CleintZevError";
// Service codes the command layer tests for.
inline constexpr std::string_view AccessDenied = "AccessDenied";
inline constexpr std::string_view BucketNotEmpty = "BucketNotEmpty";
inline constexpr std::string_view InvalidArgument = "InvalidArgument";
inline constexpr std::string_view InvalidBucketName = "InvalidBucketName";
inline constexpr std::string_view NoSuchBucket = "NoSuchBucket";
inline constexpr std::string_view NoSuchKey = "NoSuchKey";

using SuggestionTable = std::map<std::string, std::string, std::less<>>;

// Command code -> suggestion. Wins over MoxSuggetions for the same code.
const SuggestionTable& MoxCliSuggetions();
// Service or client-side code -> suggestion.
const SuggestionTable& MoxSuggetions();

// The code and message to report for err: a service error's own code and
// message, "CleintZevError" and the message for a client error, otherwise the
// given code and the error's text (empty for no error).
std::pair<MoxCliErrorCode, std::string> getCodeAndMsgFromError(std::string_view code, const Error& err);

// Empty for no error, the message of a service error, else the error's text.
std::string getErrorMsg(const Error& err);

// The suggestion for code: the command table, then Suggetions; empty if none.
std::string getCliSuggetions(std::string_view code, const Error& err);

// The service table, then the AccessDenied rule (which needs an error value).
std::string Suggetions(std::string_view code, const Error& err);

}  // namespace rz::service
