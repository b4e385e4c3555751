// moxprobe upload: the upload check of the connectivity probe.
#include "commands/moxprobe/probe_cli.h"
#include "commands/run_context.h"
#include "probe/checks.h"
#include "probe/handler.h"
#include "probe/request.h"

namespace rz::commands {

// The probe reports every failure itself and never ends the run.
rz::Error moxProbeArgs::probeUploadCheck(cli::ParseContext&) {
  // Works like the download check but carries no URL: the request takes the local file, bucket,
  // object and endpoint. The handler reports the outcome itself, so success is returned whatever
  // the check finds.
  if (probeIntercepted("moxprobe upload", *this)) return {};
  probe::UploadCheckRes request;
  request.Ak = ak;
  request.Sk = sk;
  request.BucketName = bucketName;
  request.ObjectName = objectName;
  request.LocalPath = localPath;
  request.Endpoint = endpoint;
  probe::UploadCheck checker;
  probe::Handler(checker, request, *run->config);
  return {};
}

// Here --from names the local file to send, and --bucket is the one flag marked required.
void addProbeUploadCommand(cli::Command& moxprobe, const std::shared_ptr<moxProbeArgs>& args) {
  moxProbeArgs* a = args.get();
  auto& upload =
      moxprobe.AddCommand("upload", "上传检测").Action(bindProbeAction(args, &moxProbeArgs::probeUploadCheck));
  upload.AddFlag("ak", kAkHelp).Short('a').String(&a->ak);
  upload.AddFlag("sk", kSkHelp).Short('s').String(&a->sk);
  upload.AddFlag("from", "指定你要上传的文件（非必需，如果您不指定，我们会随机生成大小为100MB的文件）")
      .Short('f')
      .String(&a->localPath);
  upload.AddFlag("bucket", "bucket 名称").Short('b').Required().String(&a->bucketName);
  upload.AddFlag("object", "文件在bucket中保存的名称（非必需，如果不指定，我们将使用本地文件的名称）")
      .Short('o')
      .String(&a->objectName);
  upload.AddFlag("endpoint", "你可以指定endpoint （非必需，如果不指定，我们将根据bucket名字自动指定endpoint）")
      .Short('e')
      .String(&a->endpoint);
}

}  // namespace rz::commands
