/*
 * Writes the sections of the probe's report through the probe log and chooses the suggestion for a
 * result. Each section starts with sectionHeader. Sections written with logging or logText reach
 * the log only. Those written with Tlogging or tlogText also reach the console when the log is a
 * file. Suggestions come first from the probe's own table, then from the service's Suggetions,
 * with kUnknownCode as the last resort, and the footer is always appended. giveSuggestion uses
 * fixed network advice instead when the network test gave status 2 or 3.
 */
#include "probe/report.h"

#include <chrono>
#include <ctime>

#include "sdk/mox/service_hosts.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/process_args.h"
#include "probe/disturb.h"
#include "probe/probe_log.h"

namespace rz::probe {

using namespace rz::service;

namespace {

// Appended to every text returned by probeSuggetions; the fixed network advice goes without it.
constexpr std::string_view kFooter =
    "\n\n如果提示没能解决问题，您也可以在纵维云的管理控制台创建工单，将MOXProbe生成的日志文件(如果未能够生成日志文件，请"
    "将MoxProbe的所有输出信息复制到本地文件)反馈给我们，我们会尽快处理！";

constexpr std::string_view kUnknownCode = "MOXProbe还未添加此错误的处理方法!";

constexpr std::string_view kNetStatus2Advice =
    "*您的电脑能够连接到公网，但是连接不上 endpoint，请你检查您是否输入了正确的endpoint，如果正确，您可以在纵维云的管"
    "理控制台创建工单，将MOXProbe生成的日志文件反馈给我们，我们会尽快处理！\n";

constexpr std::string_view kNetStatus3Advice =
    "我们检测到你的网络即不能连接到公网，也不能连接到endpoint，请您检查您的网络是否配置正确，另外还请检查您是否输入了正确"
    "的endpoint\n";

// Lists every entry of kProbeRegionHosts as an indented region, tab, host line after the fixed
// heading.
std::string EndpointAdvice() {
  std::string text =
      "根据Bucket name 获取 endpoint 失败， 请你使用 -e 手动指定 endpoint 后再次执行检测！\nMOX访问的域名为：\n    区域\t"
      "访问的Endpoint\n";
  for (const auto& [region, host] : sdk::mox::kProbeRegionHosts) {
    text += "    ";
    text += region;
    text += '\t';
    text += host;
    text += '\n';
  }
  return text;
}

}  // namespace

std::string sectionHeader(std::string_view title) {
  return "\n\n" + std::string(25, '*') + " " + std::string(title) + " " + std::string(26, '*') + "\n";
}

std::string probeTimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder of the epoch nanoseconds is the fraction of the current second; before the epoch
  // it can be negative, so it is corrected below by adding one second's worth.
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  const std::tm local = platform::LocalCalendar(seconds);
  const platform::LocalZone zone = platform::LocalZoneAt(seconds);
  char day[32];
  std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &local);
  // The offset is printed as a sign plus hours and minutes: 19800 seconds gives "+0530", and
  // -18000 gives "-0500".
  long offset = zone.utcOffsetSeconds;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::sprintf("%s.%09d %c%02d%02d %s", day, static_cast<long>(nanos < 0 ? nanos + 1000000000 : nanos), sign,
                      offset / 3600, offset % 3600 / 60, zone.name);
}

void getBasicInfo() { getBasicInfoOf(platform::CommandLineWords()); }

void getBasicInfoOf(const std::vector<std::string>& commandLineWords) {
  logging("%s", sectionHeader("Basic Info"));
  logging("    TIME   :\t%s\n", probeTimeText());
  logging("    SYSTEM :\t%s\n", platform::OsName());
  logging("    COMMAND:\t%s\n\n", maskedCommandLine(commandLineWords));
}

void printCheckDetail(const std::string& checkName, const objectDetail& detail) {
  // Speed from the milliseconds shown, so the two lines agree; a transfer
  // quicker than a millisecond takes the microsecond span instead of dividing by zero.
  const double millis = detail.useTimeMillisecond > 0 ? static_cast<double>(detail.useTimeMillisecond)
                        : detail.useTimeMicrosecond > 0 ? static_cast<double>(detail.useTimeMicrosecond) / 1000.0
                                                        : 0.001;
  // Bytes divided by 1048.576 per millisecond gives units of 2^20 bytes per second: 1048576 bytes
  // in 1000 ms is 1.00 MB/s. With 0 ms and 400 µs the span is taken as 0.4 ms; with both zero it
  // is 0.001 ms.
  const double speed = static_cast<double>(detail.objectSize) / 1048.576 / millis;
  Tlogging("%s", sectionHeader(checkName));
  Tlogging("    OBJECT NAME:\t%s\n", detail.objectName);
  Tlogging("    FILE SIZE  :\t%d\n", detail.objectSize);
  Tlogging("    USED TIME  :\t%d ms\n", detail.useTimeMillisecond);
  Tlogging("    SPEED      :\t%.2f MB/s\n", speed);
}

void printCheckResult(const std::string& checkName, NetStatusCode status, const MoxProbeErrorCode& code) {
  logging("%s", sectionHeader("测试结果"));
  // Status 0 reports the network as untested; a value outside 0 to 3 prints no network line at
  // all.
  if (status == 1) {
    logging("    网络测试结果 [网络畅通]\n");
  } else if (status == 2 || status == 3) {
    logging("    网络测试结果 [网络不通]\n");
  } else if (status == 0) {
    logging("    网络未测试\n");
  }
  logging("    %s测试结果", checkName);
  // Only CheckSuccess counts as success; ProbeNotCheck and every other code print the failure
  // form.
  if (code == CheckSuccess) {
    logging(" [%s成功]\n", checkName);
  } else {
    logging(" [%s失败]\n", checkName);
  }
}

void PrintNetStatus(NetStatusCode status) {
  if (status == 0) return;
  logging("%s", sectionHeader("网络信息"));
  if (status == 1) {
    logging("    NET MSG:\t网络畅通!\n");
  } else if (status == 2) {
    logging("    NET MSG:\t错误代码 2,  不能连接到endpoint (用户能连上公网，但不能连接到 endpoint)!\n");
  } else if (status == 3) {
    logging("    NET MSG:\t错误代码 3, 用户网络错误 (用户网络既不能连接上公网，也不能连接到endpoint)!\n");
  }
}

void PrintFailedDetail(const MoxProbeErrorCode& code, const Error& err, bool echo) {
  // ProbeNotCheck prints nothing here because no check ran that could fail.
  if (code == CheckSuccess || code == ProbeNotCheck) return;
  std::string text = sectionHeader("错误信息");
  // Each line appears only when it has content: an empty code or an empty error leaves its line
  // out, but the header is written even then.
  if (!code.empty()) text += fmt::sprintf("    ERROR CODE:\t%s\n", code);
  if (err) text += fmt::sprintf("    ERROR MSG :\t%s\n", err.text());
  // Echo matters only when the log is a file; without a file, logText already writes the block to
  // the console.
  if (echo) {
    tlogText(text);
  } else {
    logText(text);
  }
}

void PrintDebugInfo(const std::optional<serviceResp>& response) {
  if (!response) return;
  logging("%s", sectionHeader("调试信息"));
  // Ids the service left empty are omitted, so a response without ids gives just the header.
  if (!response->requestId.empty()) logging("    Request ID:\t%s\n", response->requestId);
  if (!response->debugId.empty()) logging("    Debug   ID:\t%s\n", response->debugId);
}

void giveSuggestion(NetStatusCode status, const MoxProbeErrorCode& code, const Error& err) {
  Tlogging("%s", sectionHeader("建    议"));
  // Statuses 2 and 3 replace the code-based suggestion entirely; statuses 0 and 1 fall through to
  // probeSuggetions.
  if (status == 2) {
    tlogText(kNetStatus2Advice);
  } else if (status == 3) {
    tlogText(kNetStatus3Advice);
  } else {
    tlogText(probeSuggetions(code, err) + "\n");
  }
}

const service::SuggestionTable& MoxProbesuggetions() {
  // The table is built on first use, so EndpointAdvice runs once and its text stays for the rest
  // of the process.
  static const service::SuggestionTable table{
      {"ProbeNotCheck", "未执行检测"},
      {"CheckSuccess", "测试通过"},
      {"ClientProbeInitError", "MoxProbe 初始化失败！"},
      {"ProbeInitRequestFailed", "MoxProbe 请求初始化失败， 请检查您使用的命令格式是否正确！"},
      {"ClientArgsNoBucket", "您没有指定bucket 名称，请您在执行命令的时候用 -b bucketName 指定bucket 名称"},
      {"ClientArgsNoBucketOrUrl",
       "下载测试时，你需要指定要下载文件所在的bucket name 或 URL， bucket name 通过 -b 指定，URL 通过 -f 指定， "
       "不过请注意， 不能同时指定 URL 和 bucket"},
      {"ClientArgsBothUrlBucketExist",
       "下载测试时，你不能同时指定要下载文件所在的bucket name 和 "
       "URL，因为这样可能会使MOXProbe错误地解析您需要执行的命令."},
      {"ClientArgsBothUrlObjectExist",
       "下载测试时，你不能同时指定要下载文件所在的object name 和 "
       "URL，因为这样可能会使MOXProbe错误地解析您需要执行的命令."},
      {"ClientArgsBothUrlEndpointExist",
       "下载测试时，你不能同时指定 endpoint 和 URL，因为这样可能会使MOXProbe错误地解析您需要执行的命令."},
      {"ClientGenerateTempFileFailed", "生成临时文件失败， 请检查您是否对当前目录具有写权限后重试！"},
      {"ClientProbeUrlIsInvalid", "您指定的URL格式不对，请您检查URL是否输入错误！"},
      {"ClientGetEndpointOfBucketFailed", EndpointAdvice()},
      {"ServerReturnEmptyObjectList",
       "没能够从服务端获取到object name，可能是因为这个bucket 为空。 如果bucket不为空，请你用 -o 指定要下载的object "
       "name，然后重试。"},
      {"AccessDeniedWhenGetOneObjectName",
       "当从服务端随机获取一个object "
       "name的时候，服务端拒绝了请求。可能是因为你没有这个bucket的list权限, 或者欠费等其他原因。 为了查看具体原因请你用 "
       "-o 指定要下载的object name，然后重试。"},
  };
  return table;
}

std::string probeSuggetions(const MoxProbeErrorCode& code, const Error& err) {
  std::string text;
  const auto& table = MoxProbesuggetions();
  // The probe's table is searched first, so its texts take precedence over the service's for the
  // same code.
  if (auto it = table.find(code); it != table.end()) {
    text = it->second;
  } else {
    text = service::Suggetions(code, err);
    if (text.empty()) text = kUnknownCode;
  }
  return text + std::string(kFooter);
}

}  // namespace rz::probe
