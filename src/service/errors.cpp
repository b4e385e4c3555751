/*
 * Maps command and service error codes to the suggestion text shown to users, and picks the code
 * and message to report for an Error. Both tables are function-local statics built on first use,
 * so every later call reads the same map. getCliSuggetions looks in the command table and falls
 * back to Suggetions. Suggetions looks in the service table, then handles AccessDenied alone by
 * inspecting the error text. getCodeAndMsgFromError and getErrorMsg use the same split into
 * service, client and other errors.
 */
#include "service/errors.h"

namespace rz::service {

namespace {

// Suggetions returns this when an AccessDenied error's text mentions the request rate; it returns
// the general text below otherwise.
constexpr std::string_view kAccessDeniedRateText =
    "您的请求频率过高， MOX限制了您的部分请求， 请您降低您的请求频率！";
constexpr std::string_view kAccessDeniedText =
    "请求被服务端拒绝啦！请确认如下几点：\n    1. 您对要操作的bucket是否有权限， 如果Bucket不是公共读或公共写，请您检查您的请求是否设置了AK/SK；\n    2. 您的账户是否欠费；\n    3. 参数是否正确；\n    4. 如果你是通过URL下载，请检查URL是否正确，是否带了认证信息(如果是公共读可以不带认证信息)。\n";

}  // namespace

const SuggestionTable& MoxCliSuggetions() {
  // C++ initializes a function-local static once, even when several threads make the first call
  // together. Keys must match the constants in errors.h exactly, because lookup is an exact string
  // comparison. Codes without an entry here, such as moxcliSuccess, fall through to the service
  // table and then to an empty string.
  static const SuggestionTable table{
      {"moxcliUnsupportMethod",
       "MOX CLI 还不支持此方法！"},
      {"moxcliBucketNameIsEmpty",
       "您输入的 Bucket Name 不能为空！"},
      {"moxcliObjectKeyIsEmpty",
       "您输入的 Object Key 不能为空！"},
      {"moxcliMoxPathIsInvalid",
       "请您检查是否输入了无效的Mox路径！MOX路径可以是bucket 也可以是 bucket + object, Mox路径必须以 mox:/开始。\n例如: mox:/bucket, mox:/bucket/object。"},
      {"moxcliBucketNameContainObjectName",
       "Bucket Name 不应该包含 Object 信息（Bucket Name 只能包含小写字母、数字和“-”，开头结尾为小写字母和数字，长度在3-63之间）"},
      {"BucketNotEmpty",
       "你要删除的Bucket 不为空!, 您可以加上参数 -f 强制删除bucket.\n例如： zevcmd mox rb mox:/bucket -f"},
      {"moxcliInternalError",
       "CLI 内部发生了错误，请重试！"},
      {"moxcliUnsupportStorageClass",
       "MOX 当前只支持 STANDARD（标准）， STANDARD_IA（低频）和 COLD（冷存储） 三种存储类型！"},
      {"moxcliSrcBucketIsEmpty",
       "请检查源 bucket 名字是否为空！"},
      {"moxcliDstBucketIsEmpty",
       "请检查目的 bucket 名字是否为空！"},
      {"moxcliSrcObjectIsEmpty",
       "COPY 单个文件时， 源端 object 不能为空！"},
      {"moxcliBathcCopyDstObjectEnd",
       "源端 object key 必须以 \"/\" 结束!"},
      {"moxcliBathcCopySrcObjectEnd",
       "COPY单文件的时候，源端 object key 不能以 \"/\"结束！如果您要复制文件夹，请加上 -r。\n例如：zevcmd mox cp mox:/bucket1/dir/ mox:/bucket2/dir/ -r"},
      {"moxcliBatchDownlaodSrcObjectEnd",
       "下载单个 Object 的时候，源端 object key 不能以 \"/\"结束！如果您要下载文件夹里的所有文件，请加上 -r。\n例如：zevcmd mox cp mox:/bucket1/dir/ ./dir/ -r"},
      {"moxcliCopyCoverSelf",
       "您指定的 copy 源地址与目的地址相同， 不需要执行COPY！"},
      {"moxcliCantDownloadFilesToFile",
       "您指定的本地路径为文件， 请指定为目录地址！"},
      {"moxcliDirIsNotWritable",
       "您指定的本路径没有可写权限， 请将路径指向的文件夹设置为可写！"},
      {"moxcliUploadSrcCanntBeDir",
       "如果您要上传文件夹，请加上 -r。\n例如：zevcmd mox cp ./dir/ mox:/bucket/dir/ -r "},
      {"moxcliDstObjectKeyIsEmpty",
       "请指定上传的文件在MOX上保存的名称!"},
      {"moxcliUploadStreamToDir",
       "通过流上传文件时， 你需要指定文件保存的名称!"},
      {"moxcliRmDirMustUseRecursive",
       "如果您要删除文件夹请加上  -r例如：zevcmd mox rm mox:/bucket -r  或 zevcmd mox rm mox:/bucket/dir/ -r"},
      {"moxcliExpireLessNegativeOne",
       "有效时间支持1-43200间的整数。如果需要永久有效的分享链接，可以将有效时间设为-1"},
      {"moxcliSyncExcludeIncludeTimeTog",
       "exclude-time 和 include-time 不能同时使用！"},
      {"moxcliSyncEcludeIncludeTog",
       "不能同时指定 --exclude 和 --include！"},
      {"moxcliSyncUploadSrcMustDir",
       "Sync源端必须为存在的目录，请检查你输入的路径是否是目录，如果是，请检查您是否拥有读权限！"},
      {"moxcliSyncDownDstMustDir",
       "Sync 不支持同步单文件， 你可以使用 cp 上传、下载或者复制单个文件！如果指定的路径为文件夹，请您检查您是否有读权限！"},
      {"moxcliSyncLocalToLocal",
       "Sync 不支持同步本地文件到本地，你可以使用其他工具（比如 rsync）来本地同步文件！"},
      {"moxcliSyncProcessNumLessZero",
       "Sync并发数不能小于1， 请你使用 zevcmd -c 重新配置！"},
      {"moxcliInvalidSyncType",
       "Sync 类型必需是 'time-size', 'time-size-crc32' 或 'only-crc32'！"},
      {"moxcliPutLifecycleNoConfigAndBucket",
       "请指定要配置生命周期的bucekt name，和生命周期配置文件的地址, 操作示例:\nzev moxapi put-lifecycle --lifecycle-config-file lifecycle_bj.json --bucket-name bucket1"},
      {"moxcliPutLogNoTargetBucket",
       "请指定用于保存日志的bucket (Prefix可选)，操作示例:\n    指定Prefix: zev moxapi put-logging --target-bucket bucket2 --target-prefix log --bucket-name bucket1 \n    不指定Prefix: zev moxapi put-logging --target-bucket bucket2 --bucket-name bucket1"},
      {"moxcliStorageClasssIsEmpty",
       "Storage class（存储类型）为空， 请指定storage class. MOX 当前支持 STANDARD（标准），STANDARD_IA（低频）和 COLD（冷存储） 三种存储类型！"},
      {"moxcliPutAclCannedFileSameTime",
       "不能同时通过canned ACL和ACL文件来设置bucket的ACL"},
      {"moxcliPutAclCannedDontSupport",
       "Canned ACL 仅支持 private、public-read、public-read-write三种"},
      {"moxcliPutAclCannedFileBothEmpty",
       "请指定Bucket 的 ACL配置信息，您可以通过 --canned 指定 canned ACL，或者通过 --acl-config-file 从文件中上传ACL"},
      {"moxcliSrcBucketNotExist",
       "源端 bucket 不存在， 请您检查：\n    1. bucket name 是否拼写正确;\n    2. endpoint 是是否正确。"},
      {"moxcliDstBucketNotExist",
       "目的端 bucket 不存在， 请您检查：\n    1. bucket name 是否拼写正确;\n    2. endpoint 是是否正确。"},
      {"moxcliSrcDstOverlap",
       "源端和目的端不能相同，也不能一个在另一个之内，否则会删除源端的数据或反复复制自己复制出的数据！请指定互不包含的源端和目的端。"},
  };
  // BucketNotEmpty also appears in the service table; getCliSuggetions returns this longer entry,
  // while Suggetions alone returns the shorter one.
  return table;
}

const SuggestionTable& MoxSuggetions() {
  // Keys are the error codes the service sends, plus the Client codes the program raises itself.
  // AccessDenied is deliberately absent because its text depends on the error.
  static const SuggestionTable table{
      {"ClientPathNotExist",
       "您指定的本地路径不存在，请检查您指定的路径是否存在，如果存在，请检查您是否有权限读！"},
      {"ClientLocalFileNotExist",
       "您指定的本地文件不存在，请检查您指定的路径是否存在, 如果存在,请检查是否有权限读取！"},
      {"ClientOpenLocalFileFailed",
       "打开文件失败， 请检查你指定的本地文件是否存在， 然后确定对此文件是否具有读权限！"},
      {"ClientFollowSymlinkFailed",
       "读取软链接信息失败。 1. 请检查您是否有权限读取此文件。 2. 请检查软链接文件指向的真实文件是否存在！"},
      {"ClientInitMoxClientFailed",
       "MOX Client 初始化失败, 请您检查你输入的参数是否正确！"},
      {"CleintZevError",
       "客户端执行失败，请您检查你输入的参数是否正确，然后重试！"},
      {"SignatureDoesNotMatch",
       "签名不匹配，请您检查您提供的AK/SK是否正确！"},
      {"AccountOverdue",
       "您的请求被服务端拒绝了，因为您的账户已欠费！"},
      {"AccessDeniedBySourceUrl",
       "您配置了镜像回源，但是当我们获取您指定的url的时候，源站拒绝了我们的请求， 请确认您对源站是否有权限.\n说明:\n    1. 目前不支持对图片服务相关GetObject请求进行镜像回源。\n    2. MOX在进行镜像回源时，不会携带原请求中的QueryString。\n"},
      {"FetchObjectFailed",
       "从源站获取文件失败，请您检测您设置的参数!"},
      {"InvalidAccessKeyId",
       "您提供的MOX access key ID 不存在!"},
      {"InvalidBucketName",
       "你指定的bucket name格式不正确， 请检查bucket name是否写对！"},
      {"InvalidObjectName",
       "您指定的object name 太长了, 请减少object name 的长度 （最长为1024个字节）"},
      {"NoSuchBucket",
       "请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!"},
      {"NoSuchKey",
       "您指定的object在MOX中不存在， 请您检查object name是否拼写正确! 如果指定的 object key 为目录， 请给object key 加上后缀 \"/\"。"},
      {"ServiceUnavailable",
       "您的请求频率过高，请您降低您的请求频率!"},
      {"SlowDown",
       "您的请求频率过高，请您降低您的请求频率!"},
      {"InternalError",
       "MOX端发生错误， 请您重试您的操作!"},
      {"RequestExpired",
       "您请求的已过期， 可能是因为你使用的URL配置了过期时间， 而您发送请求时， URL已经过期了，你可以重新生成URL。"},
      {"EntityTooLarge",
       "错误的原因是您上传的数据大于限制。单个文件上传最大限制为5TB， 如果你的文件大于5GB，请使用三步上传."},
      {"EntityTooSmall",
       "上传的数据小于限制."},
      {"InvalidHTTPAuthHeader",
       "Authorization头域格式错误, 请你检查URL是否完整。"},
      {"InvalidURI",
       "URI形式不正确， 请您检查URL输入是否正确."},
      {"RequestTimeout",
       "请求超时"},
      {"BucketAlreadyExists",
       "您要创建的 Bucket Name 已经被使用了， 请选择一个不同的 Bucket Name， 然后重试！"},
      {"BucketNotEmpty",
       "你要删除的Bucket 不为空!"},
      {"InvalidArgument",
       "请检查你的输入的参数是否正确！"},
  };
  return table;
}

// The given code is only a fallback: it is returned when err is empty or is neither a service nor
// a client error. Example: a service NoSuchKey error yields NoSuchKey and its message, whatever
// code was passed.
std::pair<MoxCliErrorCode, std::string> getCodeAndMsgFromError(std::string_view code, const Error& err) {
  if (!err) return {MoxCliErrorCode(code), ""};
  if (err.IsService()) return {err.code(), err.message()};
  // Every client error becomes CleintZevError, whose entry in MoxSuggetions supplies the
  // suggestion.
  if (err.IsClient()) return {MoxCliErrorCode(CleintZevError), err.message()};
  // Other errors report their full text instead of a bare message.
  return {MoxCliErrorCode(code), err.text()};
}

std::string getErrorMsg(const Error& err) {
  if (!err) return "";
  if (err.IsService()) return err.message();
  return err.text();
}

std::string getCliSuggetions(std::string_view code, const Error& err) {
  const auto& table = MoxCliSuggetions();
  // The std::less<> comparator allows find with a string_view without building a temporary string.
  if (auto it = table.find(code); it != table.end()) return it->second;
  return Suggetions(code, err);
}

std::string Suggetions(std::string_view code, const Error& err) {
  const auto& table = MoxSuggetions();
  if (auto it = table.find(code); it != table.end()) return it->second;
  // AccessDenied has no table entry, so it always reaches this rule; with an empty err, the result
  // is an empty string.
  if (code == AccessDenied && err) {
    // The match is an exact, case-sensitive substring search on the error's text.
    return std::string(err.text().find("request rate is too high") != std::string::npos ? kAccessDeniedRateText
                                                                                           : kAccessDeniedText);
  }
  // An unknown code yields an empty suggestion, so callers show none.
  return "";
}

}  // namespace rz::service
