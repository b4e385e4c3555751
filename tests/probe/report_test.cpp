// The probe's report and log: which sections go to the log only and which to
// the console too, the suggestion chosen for a code, the log file and its
// fallback to the console, the network measurement with fake tools on PATH,
// and the handler on requests that stop before the network.
#include "probe/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "console/output.h"
#include "probe/handler.h"
#include "probe/net_status.h"
#include "probe/probe_log.h"
#include "support/process.h"

namespace rz::probe {
namespace {

using rz::test::ReadFile;
using rz::test::TempDir;
using rz::test::WriteFile;

// Text that giveSuggestion and probeSuggetions append after a suggestion; the status 2 and 3
// suggestions below come without it.
const std::string kFooter =
    "\n\n如果提示没能解决问题，您也可以在纵维云的管理控制台创建工单，将MOXProbe生成的日志文件(如果未能够生成日志文件，请将"
    "MoxProbe的所有输出信息复制到本地文件)反馈给我们，我们会尽快处理！";

// The expected header: two newlines, 25 stars, the title between spaces, 26 stars and a newline,
// matching what sectionHeader returns.
std::string Section(const std::string& title) {
  return "\n\n************************* " + title + " **************************\n";
}

// Console captured, a log file in a fresh folder (or none when the folder is
// missing), both put back afterwards.
class Report : public ::testing::Test {
 protected:
  // Sends every console write into console_, so each test can compare console and log text.
  Report() {
    previous_ = console::SetConsoleWriter([this](std::string_view t) { console_ += t; });
  }
  // Restores the earlier writer and resets the shared probe log, so no log file or held text
  // carries into the next test.
  ~Report() override {
    console::SetConsoleWriter(previous_);
    pLog() = probeLog{};
  }
  void WithLogFile() { createLogFileIn(dir_.path()); }
  // createLogFileIn on a folder that does not exist fails, which sets createLogFileError and
  // leaves logName empty: the path where log text falls back to the console.
  void WithoutLogFile() { createLogFileIn(dir_.Sub("missing")); }
  std::string LogText() {
    // No log name means no file was created, so there is no log text.
    if (pLog().logName.empty()) return "";
    return ReadFile(dir_.Sub(pLog().logName));
  }

  TempDir dir_;
  std::string console_;
  console::ConsoleWriter previous_;
};

TEST_F(Report, SectionHeaderHasItsStars) {
  EXPECT_EQ(sectionHeader("T"), "\n\n" + std::string(25, '*') + " T " + std::string(26, '*') + "\n");
}

// The name is "moxprobe", a date and time joined by underscores, a number of up to five digits,
// then ".log"; PrintLogInfo prints the full path on the console.
TEST_F(Report, LogFileNameAndPlace) {
  WithLogFile();
  EXPECT_FALSE(pLog().createLogFileError);
  EXPECT_TRUE(std::regex_match(pLog().logName, std::regex(R"(moxprobe\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d_\d{1,5}\.log)")))
      << pLog().logName;
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub(pLog().logName)));
  PrintLogInfo();
  EXPECT_EQ(console_, "\n此次测试的日志保存于: " + dir_.path() + "/" + pLog().logName + "\n\n");
}

// logging writes to the log alone; Tlogging writes the same text to the log and to the console.
TEST_F(Report, LogOnlyAndBothSplit) {
  WithLogFile();
  logging("only %s\n", "log");
  Tlogging("both %d\n", 2);
  EXPECT_EQ(LogText(), "only log\nboth 2\n");
  EXPECT_EQ(console_, "both 2\n");
}

// With no log file, log-only text goes to the console, Tlogging text appears once rather than
// twice, and PrintLogInfo prints nothing.
TEST_F(Report, WithoutLogFileEverythingReachesTheConsoleOnce) {
  WithoutLogFile();
  EXPECT_TRUE(pLog().createLogFileError);
  EXPECT_EQ(pLog().logName, "");
  logging("only %s\n", "log");
  Tlogging("both %d\n", 2);
  PrintLogInfo();
  EXPECT_EQ(console_, "only log\nboth 2\n");
}

// While held, text bound for the console is kept back, Tlogging text included, and released in the
// order written; text written after the release goes out at once.
TEST_F(Report, HeldConsoleLogComesOutInOrderWhenReleased) {
  WithoutLogFile();
  logging("before\n");
  holdConsoleLog();
  logging("held %d\n", 1);
  Tlogging("held %d\n", 2);
  EXPECT_EQ(console_, "before\n");
  releaseConsoleLog();
  logging("after\n");
  EXPECT_EQ(console_, "before\nheld 1\nheld 2\nafter\n");

  // A log file takes its text at once.
  console_.clear();
  // Opening a log file in the same test shows that holding does not delay file writes, and that
  // releasing writes nothing more.
  WithLogFile();
  holdConsoleLog();
  logging("to the file\n");
  EXPECT_EQ(LogText(), "to the file\n");
  releaseConsoleLog();
  EXPECT_EQ(LogText(), "to the file\n");
  EXPECT_EQ(console_, "");
}

TEST_F(Report, CheckDetailOnBothWithSpeedInMebibytesPerSecond) {
  WithLogFile();
  // 10485760 bytes is 10 MiB; over 2000 ms that gives 5.00, printed with two decimals. This
  // section goes to both the console and the log.
  printCheckDetail("上传", objectDetail{"dir/a.txt", 10485760, 2000, 2000000});
  const std::string want = Section("上传") +
                           "    OBJECT NAME:\tdir/a.txt\n    FILE SIZE  :\t10485760\n    USED TIME  :\t2000 ms\n"
                           "    SPEED      :\t5.00 MB/s\n";
  EXPECT_EQ(console_, want);
  EXPECT_EQ(LogText(), want);

  // From the milliseconds shown, not the finer span: 1 MiB in 23 ms is 43.48, not 42.74.
  console_.clear();
  printCheckDetail("上传", objectDetail{"f", 1048576, 23, 23400});
  EXPECT_NE(console_.find("    USED TIME  :\t23 ms\n    SPEED      :\t43.48 MB/s\n"), std::string::npos) << console_;

  // Quicker than a millisecond: a finite speed from the microseconds.
  console_.clear();
  printCheckDetail("下载", objectDetail{"f", 1048576, 0, 500});
  EXPECT_NE(console_.find("    USED TIME  :\t0 ms\n    SPEED      :\t2000.00 MB/s\n"), std::string::npos) << console_;
}

// Result, network and debug sections go to the log only. Network status 0 prints the untested line
// in the result and no network section. PrintDebugInfo writes nothing without a summary and leaves
// out an empty request id.
TEST_F(Report, ResultNetworkAndDebugSectionsAreLogOnly) {
  WithLogFile();
  printCheckResult("上传", 1, "CheckSuccess");
  printCheckResult("下载", 2, "ProbeNotCheck");
  printCheckResult("上传", 0, "ClientArgsNoBucket");
  PrintNetStatus(0);
  PrintNetStatus(1);
  PrintNetStatus(2);
  PrintNetStatus(3);
  PrintDebugInfo(std::nullopt);
  PrintDebugInfo(serviceResp{200, "rid", "did"});
  PrintDebugInfo(serviceResp{200, "", "did"});
  EXPECT_EQ(console_, "");
  EXPECT_EQ(LogText(),
            Section("测试结果") + "    网络测试结果 [网络畅通]\n    上传测试结果 [上传成功]\n" + Section("测试结果") +
                "    网络测试结果 [网络不通]\n    下载测试结果 [下载失败]\n" + Section("测试结果") +
                "    网络未测试\n    上传测试结果 [上传失败]\n" + Section("网络信息") + "    NET MSG:\t网络畅通!\n" +
                Section("网络信息") +
                "    NET MSG:\t错误代码 2,  不能连接到endpoint (用户能连上公网，但不能连接到 endpoint)!\n" +
                Section("网络信息") +
                "    NET MSG:\t错误代码 3, 用户网络错误 (用户网络既不能连接上公网，也不能连接到endpoint)!\n" +
                Section("调试信息") + "    Request ID:\trid\n    Debug   ID:\tdid\n" + Section("调试信息") +
                "    Debug   ID:\tdid\n");
}

// CheckSuccess and ProbeNotCheck write nothing. Any other code writes its section, plus the error
// text when there is an error. The third argument decides whether the console gets a copy.
TEST_F(Report, FailedDetail) {
  WithLogFile();
  PrintFailedDetail("CheckSuccess", {}, true);
  PrintFailedDetail("ProbeNotCheck", {}, true);
  EXPECT_EQ(LogText(), "");
  PrintFailedDetail("ClientArgsNoBucket", {}, true);
  PrintFailedDetail("NoSuchKey", Error::Service("NoSuchKey", "gone", "r1", 404), true);
  const std::string echoed = Section("错误信息") + "    ERROR CODE:\tClientArgsNoBucket\n" + Section("错误信息") +
                             "    ERROR CODE:\tNoSuchKey\n    ERROR MSG :\t[Code: NoSuchKey; Message: gone; RequestId: r1]\n";
  EXPECT_EQ(console_, echoed);
  PrintFailedDetail("CleintZevError", Error::Client("boom"), false);
  EXPECT_EQ(console_, echoed);
  EXPECT_EQ(LogText(), echoed + Section("错误信息") + "    ERROR CODE:\tCleintZevError\n    ERROR MSG :\tboom\n");
}

// Network status 2 or 3 decides the advice whatever the code. Otherwise the code is looked up,
// with an AccessDenied whose message is about request rate getting its own text. An unknown code
// gets a fallback. Console and log receive the same text.
TEST_F(Report, SuggestionChosenByStatusThenCode) {
  struct Case {
    const char* name;
    NetStatusCode status;
    std::string code;
    Error err;
    std::string text;  // after the section header
  };
  for (const auto& c : std::vector<Case>{
           {"success", 1, "CheckSuccess", {}, "测试通过" + kFooter + "\n"},
           {"probe_table", 0, "ServerReturnEmptyObjectList", {},
            "没能够从服务端获取到object name，可能是因为这个bucket 为空。 如果bucket不为空，请你用 -o "
            "指定要下载的object name，然后重试。" +
                kFooter + "\n"},
           {"service_table", 1, "NoSuchBucket", Error::Service("NoSuchBucket", "m", "r", 404),
            "请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!" + kFooter +
                "\n"},
           {"command_codes_from_the_service_table", 0, "ClientLocalFileNotExist", {},
            "您指定的本地文件不存在，请检查您指定的路径是否存在, 如果存在,请检查是否有权限读取！" + kFooter + "\n"},
           {"access_denied_rate", 1, "AccessDenied",
            Error::Service("AccessDenied", "your request rate is too high", "r", 403),
            "您的请求频率过高， MOX限制了您的部分请求， 请您降低您的请求频率！" + kFooter + "\n"},
           {"unknown_code", 1, "Teapot", Error::Service("Teapot", "m", "r", 418),
            "MOXProbe还未添加此错误的处理方法!" + kFooter + "\n"},
           {"status_2_overrides", 2, "ProbeNotCheck", {},
            "*您的电脑能够连接到公网，但是连接不上 endpoint，请你检查您是否输入了正确的endpoint，如果正确，您可以在纵维云的"
            "管理控制台创建工单，将MOXProbe生成的日志文件反馈给我们，我们会尽快处理！\n"},
           {"status_3_overrides", 3, "ProbeNotCheck", {},
            "我们检测到你的网络即不能连接到公网，也不能连接到endpoint，请您检查您的网络是否配置正确，另外还请检查您是否输"
            "入了正确的endpoint\n"},
       }) {
    console_.clear();
    WithLogFile();
    giveSuggestion(c.status, c.code, c.err);
    EXPECT_EQ(console_, Section("建    议") + c.text) << c.name;
    EXPECT_EQ(LogText(), console_) << c.name;
  }
}

// probeSuggetions only returns the text; for an endpoint look-up failure it lists four regions and
// their endpoints before the footer.
TEST_F(Report, EndpointAdviceListsFourRegions) {
  EXPECT_EQ(probeSuggetions("ClientGetEndpointOfBucketFailed", {}),
            "根据Bucket name 获取 endpoint 失败， 请你使用 -e 手动指定 endpoint 后再次执行检测！\nMOX访问的域名为：\n"
            "    区域\t访问的Endpoint\n    北京\tbj.mox.zevcloud.cn\n    广州\tgz.mox.zevcloud.cn\n"
            "    苏州\tsu.mox.zevcloud.cn\n    香港2区\thk02.mox.zevcloud.cn\n" +
                kFooter);
}

// The basic info goes to the log only: a time with nanoseconds and a zone offset, the system name,
// and the command with key values masked.
TEST_F(Report, BasicInfoNamesThisSystemAndMasksKeys) {
  WithLogFile();
  getBasicInfoOf({"rirazo", "moxprobe", "upload", "-b", "b", "-a", "AKX", "--sk", "SKX"});
  const std::string log = LogText();
  EXPECT_EQ(console_, "");
  // The stars in the header are escaped so the header can be matched literally inside the pattern.
  EXPECT_TRUE(std::regex_match(
      log, std::regex(std::regex_replace(Section("Basic Info"), std::regex(R"(\*)"), R"(\*)") +
                      "    TIME   :\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{9} [+-]\\d{4} \\S*\n"
                      "    SYSTEM :\tlinux\n"
                      "    COMMAND:\trirazo moxprobe upload -b b -a \\*\\*\\* --sk \\*\\*\\*\n\n")))
      << log;
}

// ---------------------------------------------------------------- network

class PathVariable {
 public:
  // Saves PATH, if set, and replaces it for the object's lifetime.
  explicit PathVariable(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathVariable() {
    if (saved_) setenv("PATH", saved_->c_str(), 1);
    else unsetenv("PATH");
  }

 private:
  // Empty when PATH was unset at the start, so the destructor unsets it again instead of restoring
  // it.
  std::optional<std::string> saved_;
};

// PATH holds only the temporary tools folder, so only scripts written there can run; no traceroute
// is ever written, so that step always fails to start.
class Network : public Report {
 protected:
  // ping exits with endpointStatus for "ep.test" and referenceStatus otherwise.
  void Tools(int endpointStatus, int referenceStatus) {
    // The loop leaves `h` at the last argument, the host, so the exit status depends only on which
    // host was pinged.
    Script("ping", "for h; do :; done\necho \"ping $h\"\nif [ \"$h\" = ep.test ]; then exit " +
                       std::to_string(endpointStatus) + "; fi\nexit " + std::to_string(referenceStatus) + "\n");
    Script("nslookup", "echo \"lookup $1\"\n");
  }
  void Script(const std::string& name, const std::string& body) {
    // The script must be made executable after writing for the shell to run it from PATH.
    WriteFile(tools_.Sub(name), "#!/bin/sh\n" + body);
    ::chmod(tools_.Sub(name).c_str(), 0755);
  }
  TempDir tools_;
  // Declared after tools_, so the folder exists before PATH points at it, and PATH is restored
  // before the folder is removed.
  PathVariable path_{tools_.path()};
};

// The endpoint's ping alone decides status 1. When it fails, a reachable reference gives 2 and an
// unreachable one gives 3. The endpoint's scheme and port are stripped before pinging.
TEST_F(Network, PingsDecideTheStatus) {
  struct Case {
    int endpoint, reference, status;
  };
  for (const auto& c : std::vector<Case>{{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {2, 1, 3}}) {
    Tools(c.endpoint, c.reference);
    WithLogFile();
    EXPECT_EQ(NetStatusReport("http://ep.test:9000", "ref.test"), c.status) << c.endpoint << c.reference;
  }
  EXPECT_EQ(console_, "");
}

// Each step logs ">>>>>> " with its command, then the output; a non-zero exit adds "exit status
// N", and a tool that cannot start logs the exec error without stopping the later steps.
TEST_F(Network, EveryStepIsLoggedAndAMissingToolDoesNotStopIt) {
  Tools(0, 1);
  WithLogFile();
  EXPECT_EQ(NetStatusReport("ep.test:9000", "ref.test"), 1);
  EXPECT_EQ(LogText(), Section("Net Status") +
                           ">>>>>> ping ep.test\nping ep.test\n\n\n"
                           ">>>>>> ping ref.test\nping ref.test\nexit status 1\n\n"
                           ">>>>>> nslookup ep.test\nlookup ep.test\n\n\n"
                           ">>>>>> nslookup ref.test\nlookup ref.test\n\n\n"
                           ">>>>>> tracert ep.test\nexec: \"traceroute\": executable file not found in $PATH\n\n");
}

TEST_F(Network, PingThatCannotStartLeavesTheNetworkUntested) {
  // Only the look-up is there; then a ping that exists but cannot be run.
  Script("nslookup", "echo \"lookup $1\"\n");
  // With no ping to run, neither host can be judged, so the status is 0 (not tested).
  WithLogFile();
  EXPECT_EQ(NetStatusReport("ep.test:9000", "ref.test"), 0);
  EXPECT_EQ(LogText(), Section("Net Status") +
                           ">>>>>> ping ep.test\nexec: \"ping\": executable file not found in $PATH\n\n"
                           ">>>>>> ping ref.test\nexec: \"ping\": executable file not found in $PATH\n\n"
                           ">>>>>> nslookup ep.test\nlookup ep.test\n\n\n"
                           ">>>>>> nslookup ref.test\nlookup ref.test\n\n\n"
                           ">>>>>> tracert ep.test\nexec: \"traceroute\": executable file not found in $PATH\n\n");

  // A ping file that exists but is not executable also cannot start, again giving status 0.
  WriteFile(tools_.Sub("ping"), "#!/bin/sh\nexit 0\n");  // not executable
  WithLogFile();
  EXPECT_EQ(NetStatusReport("ep.test:9000", "ref.test"), 0);
  EXPECT_EQ(console_, "");
}

TEST(HostOfEndpoint, Table) {
  struct Case {
    std::string endpoint, host;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1:9000", "127.0.0.1"},
                                         {"http://bj.mox.zevcloud.cn", "bj.mox.zevcloud.cn"},
                                         {"https://h:443/path", "h"},
                                         {"[::1]:80", "::1"},
                                         {"plain", "plain"}}) {
    // Scheme, port and path are stripped, and the brackets around an IPv6 address removed.
    EXPECT_EQ(hostOfEndpoint(c.endpoint), c.host) << c.endpoint;
  }
}

// ---------------------------------------------------------------- handler

class HandlerRun : public Report {
 protected:
  // Moves into the temporary folder so the log file Handler creates lands there; the destructor
  // moves back.
  HandlerRun() : saved_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~HandlerRun() override { std::filesystem::current_path(saved_); }
  // Returns the first log file found, or "" when Handler wrote none.
  std::string OnlyLog() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".log") return ReadFile(e.path().string());
    }
    return "";
  }
  std::filesystem::path saved_;
  TempDir tools_;  // empty: no network tool can run
  PathVariable path_{tools_.path()};
};

// A download request handed to an upload check fails with ProbeInitRequestFailed before any
// network test, so the result shows the network untested and the upload failed.
TEST_F(HandlerRun, WrongRequestKindIsReportedWithoutNetworkTest) {
  UploadCheck check;
  Handler(check, DownloadCheckRes{}, conf::Folder{});
  const std::string log = OnlyLog();
  EXPECT_EQ(console_, Section("错误信息") + "    ERROR CODE:\tProbeInitRequestFailed\n" + Section("建    议") +
                          "MoxProbe 请求初始化失败， 请检查您使用的命令格式是否正确！" + kFooter + "\n" +
                          "\n此次测试的日志保存于: " + dir_.path() + "/" + pLog().logName + "\n\n");
  EXPECT_EQ(log.find("Net Status"), std::string::npos);
  EXPECT_NE(log.find(Section("测试结果") + "    网络未测试\n    上传测试结果 [上传失败]\n"), std::string::npos);
}

TEST_F(HandlerRun, ClientThatCannotBeBuiltIsReported) {
  DownloadCheck check;
  DownloadCheckRes request;
  request.BucketName = "b";
  request.Sk = "secret-only";
  // Only a secret key is given, so building the client fails on the empty access key, and the
  // secret must not reach the log.
  Handler(check, request, conf::Folder{});
  EXPECT_EQ(console_, Section("错误信息") +
                          "    ERROR CODE:\tClientInitMoxClientFailed\n    ERROR MSG :\taccessKeyId should not be empty\n" +
                          Section("建    议") + "MOX Client 初始化失败, 请您检查你输入的参数是否正确！" + kFooter + "\n" +
                          "\n此次测试的日志保存于: " + dir_.path() + "/" + pLog().logName + "\n\n");
  EXPECT_EQ(OnlyLog().find("secret-only"), std::string::npos);
}

TEST(ProbeClient, NoRetriesAndItsOwnUserAgent) {
  // The probe client has its own user agent and a retry policy that retries neither transport
  // failures nor 503 answers.
  auto client = NewClient("AK", "SK", "127.0.0.1:1");
  ASSERT_TRUE(client);
  auto& config = (*client)->Zev().Config;
  EXPECT_EQ(config.UserAgent, "zev-mox-probe");
  EXPECT_EQ(config.Endpoint, "127.0.0.1:1");
  ASSERT_TRUE(config.Retry);
  EXPECT_FALSE(config.Retry->ShouldRetry(Error::Transport("reset"), 0));
  EXPECT_FALSE(config.Retry->ShouldRetry(Error::Service("ServiceUnavailable", "busy", "r", 503), 0));

  // Without an endpoint: the configured Domain, the built-in one here.
  auto plain = NewClient("", "", "");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->Endpoint(), "bj.mox.zevcloud.cn");
  EXPECT_FALSE((*plain)->Zev().Config.Credentials);

  // An access key without a secret key fails, while no keys at all builds a client without
  // credentials.
  auto half = NewClient("AK", "", "h");
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().text(), "secretKey should not be empty");
}

}  // namespace
}  // namespace rz::probe
