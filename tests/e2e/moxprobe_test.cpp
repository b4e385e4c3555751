// The moxprobe commands as a user runs them: the real rirazo against
// mox-emulator, with fake ping, traceroute and nslookup programs as the only
// things on PATH, so no packet or name look-up leaves this machine. Checks the
// console, the probe log, what reached the service, and exit status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "e2e/rirazo_env.h"
#include "support/process.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;

// The host the fake ping treats as the public reference; the fake returns a separate exit status
// for it, so a test can make the endpoint and the public network reachable or not independently.
const std::string kReferenceHost = "www.baidu.com";

// The closing paragraph that Advice puts after every piece of advice, before the final line break.
const std::string kFooter =
    "\n\n如果提示没能解决问题，您也可以在纵维云的管理控制台创建工单，将MOXProbe生成的日志文件(如果未能够生成日志文件，请将"
    "MoxProbe的所有输出信息复制到本地文件)反馈给我们，我们会尽快处理！";

// Builds a section banner that opens with two blank lines. Console and log use the same banners,
// so tests also search for them as markers.
std::string Section(const std::string& title) {
  return "\n\n************************* " + title + " **************************\n";
}

// The expected advice block: banner, advice text, footer, then "\n".
std::string Advice(const std::string& text) { return Section("建    议") + text + kFooter + "\n"; }

// The "ERROR MSG" line is added only for a non-empty message, which matches argument errors that
// report a code alone.
std::string Failure(const std::string& code, const std::string& message = "") {
  std::string out = Section("错误信息") + "    ERROR CODE:\t" + code + "\n";
  if (!message.empty()) out += "    ERROR MSG :\t" + message + "\n";
  return out;
}

// The waiting indicator redraws itself with carriage returns; what remains is
// what a user reads once it is gone.
std::string WithoutIndicator(const std::string& text) {
  // Matches one redraw: "\r", then any text without a carriage return, line break or "[", then the
  // waiting text and an optional "/" or "\\" spinner. Stopping at "[" keeps the result, so
  // "\r网络检测中.... /\r网络检测中.... [网络良好]\n" becomes "[网络良好]\n".
  static const std::regex kFrame("\r[^\r\n\\[]*检测中\\.\\.\\.\\. [/\\\\]?");
  return std::regex_replace(text, kFrame, "");
}

// Times and speeds differ from run to run.
std::string MaskTiming(const std::string& text) {
  static const std::regex kUsed(R"(USED TIME  :\t\d+ ms)");
  static const std::regex kSpeed(R"(SPEED      :\t[0-9.]+ MB/s)");
  // Replaces the measured numbers with the T and S placeholders that Detail writes.
  return std::regex_replace(std::regex_replace(text, kUsed, "USED TIME  :\tT ms"), kSpeed, "SPEED      :\tS MB/s");
}

// Builds the expected detail block of one check, using the same placeholders MaskTiming leaves.
std::string Detail(const std::string& check, const std::string& name, int64_t size) {
  return Section(check) + "    OBJECT NAME:\t" + name + "\n    FILE SIZE  :\t" + std::to_string(size) +
         "\n    USED TIME  :\tT ms\n    SPEED      :\tS MB/s\n";
}

// Counts overlapping matches, because each search restarts one character after the last match;
// Count("aaa", "aa") is 2. Tests use it to show that each section was printed exactly once.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The tools' command lines and the runner's words differ on Windows, where
// rirazo.exe runs under wine.
std::string PingCall(const std::string& host) {
  // Five echo requests; Windows ping spells the count "-n" where the Linux one uses "-c".
  return (UnderWine() ? "ping -n 5 " : "ping -c 5 ") + host + "\n";
}
std::string TracerName() { return UnderWine() ? "tracert" : "traceroute"; }
std::string TracerCall(const std::string& host) {
  // Both tracers are limited to 15 hops, with "-h" on Windows and "-m" elsewhere.
  return TracerName() + (UnderWine() ? " -h 15 " : " -m 15 ") + host + "\n";
}
std::string NotFound(const std::string& tool) {
  // The message the probe logs in place of a tool's output when the tool is not on the path; the
  // path variable's name depends on the platform.
  return "exec: \"" + tool + "\": executable file not found in " + (UnderWine() ? "%PATH%" : "$PATH");
}

// Exit statuses the fake ping returns: endpoint for any host other than the reference, reference
// for kReferenceHost. 0 means the host answered, and both default to 0.
struct PingStatus {
  int endpoint = 0;
  int reference = 0;
};

class Probe : public ::testing::Test {
 protected:
  // Runs before each test: creates "bkt" in region "bj" and installs fakes whose pings all
  // succeed. It does not clear the request log, so tests that count requests call ClearLog
  // themselves.
  Probe() {
    env_.MakeBucket("bkt", "bj");
    WriteTools({});
  }

  // Fake tools that note how they were called; ping exits with the status
  // chosen for its host. With gbkLookup the look-up answers in GBK ("你好").
  void WriteTools(PingStatus ping, bool gbkLookup = false, bool withTracer = true, bool withPing = true) {
    if (UnderWine()) return WriteWindowsTools(ping, gbkLookup, withTracer, withPing);
    // Every fake appends its own command line to this one file, so Calls() shows which tools ran,
    // in what order and with what arguments.
    const std::string calls = tools_.Sub("calls");
    // Because the tools folder is the whole path during a run, deleting the script is enough to
    // make ping impossible to find.
    if (!withPing) fs::remove(tools_.Sub("ping"));
    // "for host; do :; done" leaves $host set to the last argument, which is the target after "-c
    // 5"; the reference host gets the reference status and any other host gets the endpoint
    // status.
    if (withPing) WriteScript("ping", "echo \"ping $*\" >> " + calls +
                            "\nfor host; do :; done\n"
                            "if [ \"$host\" = \"" + kReferenceHost + "\" ]; then echo \"reply from reference\"; exit " +
                            std::to_string(ping.reference) + "; fi\n"
                            "echo \"reply from $host\"\nexit " + std::to_string(ping.endpoint) + "\n");
    // Without gbkLookup the fake just echoes its first argument, which is the name being looked
    // up.
    WriteScript("nslookup", "echo \"nslookup $*\" >> " + calls + "\n" +
                                (gbkLookup ? "printf 'Name: \\304\\343\\272\\303\\n'\n" : "echo \"Name: $1\"\n"));
    // Without a tracer the script is removed, so the probe takes the tool-not-found path for
    // tracing.
    if (withTracer) {
      WriteScript("traceroute", "echo \"traceroute $*\" >> " + calls + "\necho \"1 hop\"\nexit 0\n");
    } else {
      fs::remove(tools_.Sub("traceroute"));
    }
  }

  // The same fakes as Windows programs: one built program, copied as NAME.exe,
  // that reads its answers from fake.cfg beside it.
  void WriteWindowsTools(PingStatus ping, bool gbkLookup, bool withTracer, bool withPing) {
    // An environment variable can point to the built Windows fake; otherwise the copy in the
    // source tree's Windows build folder is used.
    const char* built = std::getenv("RZ_TEST_FAKE_PROBE_TOOL");
    const std::string fake = built != nullptr ? built : RZ_SOURCE_DIR "/build/windows/tests/fake_probe_tool.exe";
    // Each tool is deleted first and copied again only if wanted, so a copy from an earlier
    // WriteTools call does not linger.
    for (const auto& [name, wanted] : {std::pair<std::string, bool>{"ping", withPing}, {"nslookup", true},
                                       {TracerName(), withTracer}}) {
      const std::string exe = tools_.Sub(name + ".exe");
      fs::remove(exe);
      if (wanted) fs::copy_file(fake, exe);
    }
    // fake.cfg carries the same choices as the shell fakes: the reference host, both ping exit
    // statuses and the GBK flag.
    WriteFile(tools_.Sub("fake.cfg"), "reference " + kReferenceHost + "\nendpoint_exit " +
                                          std::to_string(ping.endpoint) + "\nreference_exit " +
                                          std::to_string(ping.reference) + "\ngbk " + (gbkLookup ? "1" : "0") + "\n");
  }

  // The shebang and mode 0755 make the script runnable, since the probe starts the tools by name
  // from the path.
  void WriteScript(const std::string& name, const std::string& body) {
    WriteFile(tools_.Sub(name), "#!/bin/sh\n" + body);
    ::chmod(tools_.Sub(name).c_str(), 0755);
  }

  // Returns an empty string when no tool has run at all, which is how tests check that the network
  // test never started.
  std::string Calls() { return fs::exists(tools_.Sub("calls")) ? ReadFile(tools_.Sub("calls")) : ""; }

  RunResult RunProbe(const std::vector<std::string>& args, const std::string& cwd = "") {
    RunOptions options;
    options.cwd = cwd;
    if (UnderWine()) {
      // Wine makes the Windows PATH from its own settings and WINEPATH; the
      // wrapper that starts it still needs the Linux PATH.
      std::string folder = "Z:" + tools_.path();
      std::replace(folder.begin(), folder.end(), '/', '\\');
      // "Z:" plus the folder with "/" turned into "\\" is the Windows form of the tools folder.
      options.env.emplace_back("WINEPATH", folder);
    } else {
      // Replaces PATH for this run only, so the probe can find nothing but the fakes.
      options.env.emplace_back("PATH", tools_.path());
    }
    std::vector<std::string> line = {"moxprobe"};
    line.insert(line.end(), args.begin(), args.end());
    auto r = env_.RunWith(line, options);
    // Keeps the raw output for the tests that check the indicator's frames and their order.
    rawOut_ = r.out;
    // The indicator is removed before the timings are masked, so the masking sees the cleaned
    // lines.
    r.out = MaskTiming(WithoutIndicator(r.out));
    return r;
  }

  // A probe log is any file in HOME whose name starts with "moxprobe" and ends in ".log".
  std::vector<std::string> LogFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(env_.home())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("moxprobe") && name.ends_with(".log")) names.push_back(name);
    }
    return names;
  }

  // The one probe log of the run, timing masked.
  std::string Log() {
    auto names = LogFiles();
    // Exactly one log is expected; the check is non-fatal and an empty string is returned when
    // there is none.
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : MaskTiming(ReadFile(env_.home() + "/" + names[0]));
  }

  std::string LogLocation() {
    auto names = LogFiles();
    // Empty when there is no log, which is what the console shows when the log could not be
    // written.
    return names.empty() ? "" : "\n此次测试的日志保存于: " + env_.home() + "/" + names[0] + "\n\n";
  }

  // The emulator's host:port for region "bj", passed with -e; the tools see only the host part.
  std::string Endpoint() { return env_.emulator().HostPort("bj"); }
  std::vector<std::string> Keys() { return {"-a", kEnvAk, "-s", kEnvSk}; }

  void MakePublicBucket(const std::string& name) {
    // Created through the emulator's admin call instead of rirazo, as a public-read bucket, so
    // downloading by URL needs no keys.
    nlohmann::json body = {{"name", name}, {"region", "bj"}, {"owner", kEnvAk}, {"acl", "public-read"}};
    ASSERT_EQ(env_.emulator().Admin("POST", "/buckets", body.dump()).status, 200);
  }

  RirazoEnv env_;
  TempDir tools_;
  // Only RunProbe sets this; it holds the last run's output before the indicator is removed and
  // the timings are masked.
  std::string rawOut_;  // the last run's output with the waiting indicator
};

// ---------------------------------------------------------------- upload

TEST_F(Probe, UploadOfAFileIntoAFolderNamesTheObjectAfterTheFile) {
  WriteFile(env_.home() + "/a.txt", "hello");
  auto keys = Keys();
  // "dir/" ends in "/", so it names a folder and the object is named after the local file, which
  // gives "dir/a.txt".
  std::vector<std::string> args = {"upload", "-b", "bkt", "-f", "./a.txt", "-o", "dir/", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(env_.HasObject("bkt", "dir/a.txt"));
  // On success the console shows only the two result lines, the detail, the advice and where the
  // log is.
  EXPECT_EQ(r.out, "[网络良好]\n[上传成功]\n" + Detail("上传", "dir/a.txt", 5) + Advice("测试通过") + LogLocation());
  // The raw output starts with the first indicator frame, and the next two checks show that each
  // check's result replaces its indicator line.
  EXPECT_TRUE(rawOut_.starts_with("\r网络检测中.... /")) << rawOut_;
  EXPECT_NE(rawOut_.find("\r网络检测中.... [网络良好]\n\r上传检测中.... /"), std::string::npos) << rawOut_;
  // In the call list checked next, both hosts are pinged and looked up, but only the endpoint's
  // host is traced.
  EXPECT_NE(rawOut_.find("\r上传检测中.... [上传成功]\n"), std::string::npos) << rawOut_;
  // The endpoint's host name is measured, not host:port.
  EXPECT_EQ(Calls(), PingCall("127.0.0.1") + PingCall(kReferenceHost) + "nslookup 127.0.0.1\nnslookup " +
                         kReferenceHost + "\n" + TracerCall("127.0.0.1"));
}

// The log's sections must appear in the listed order; each search starts where the last section
// was found.
TEST_F(Probe, LogHoldsEverySectionInOrderWithoutKeys) {
  WriteFile(env_.home() + "/a.txt", "hello");
  // The keys are given as "-a" joined to its value and as "--sk=" so that both forms of masking
  // are tested.
  auto r = RunProbe({"upload", "-b", "bkt", "-f", "a.txt", "-e", Endpoint(), std::string("-a") + kEnvAk,
                  std::string("--sk=") + kEnvSk});
  ASSERT_EQ(r.status, 0);
  const std::string log = Log();
  size_t at = 0;
  for (const std::string title : {"Basic Info", "Net Status", "上传", "测试结果", "网络信息", "建    议", "调试信息"}) {
    auto next = log.find(Section(title), at);
    ASSERT_NE(next, std::string::npos) << title << "\n" << log;
    at = next;
  }
  EXPECT_NE(log.find(std::string("    SYSTEM :\t") + (UnderWine() ? "windows" : "linux") + "\n"), std::string::npos);
  // The command line is logged with both key values replaced by "***", in either form.
  EXPECT_NE(log.find(" moxprobe upload -b bkt -f a.txt -e " + Endpoint() + " -a*** --sk=***\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(kEnvAk), std::string::npos);
  EXPECT_EQ(log.find(kEnvSk), std::string::npos);
  EXPECT_EQ(r.out.find(kEnvSk), std::string::npos);
  // Each tool's output is logged after ">>>>>> " and its command line, followed by two blank
  // lines.
  EXPECT_NE(log.find(">>>>>> ping 127.0.0.1\nreply from 127.0.0.1\n\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    网络测试结果 [网络畅通]\n    上传测试结果 [上传成功]\n"), std::string::npos);
  EXPECT_NE(log.find("    NET MSG:\t网络畅通!\n"), std::string::npos);
  EXPECT_NE(log.find(Section("调试信息") + "    Request ID:\t"), std::string::npos);
  // The console has only the detail, the advice and the log's place.
  EXPECT_EQ(r.out.find(">>>>>>"), std::string::npos);
  EXPECT_EQ(r.out.find("Basic Info"), std::string::npos);
  EXPECT_EQ(r.out.find("调试信息"), std::string::npos);
}

// With no -f the probe uploads 1048576 bytes of generated content under a "probe" name, which the
// regex checks as 14 digits, 1 to 3 more digits and ".temp".
TEST_F(Probe, UploadWithoutAFileSendsGeneratedContentUnderAProbeName) {
  env_.ClearLog();
  auto keys = Keys();
  std::vector<std::string> args = {"upload", "-b", "bkt", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  auto puts = env_.LogOf("PUT", "");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(std::regex_match(puts[0].path, std::regex(R"(/bkt/probe\d{14}\d{1,3}\.temp)"))) << puts[0].path;
  EXPECT_EQ(puts[0].bytesIn, 1048576);
  // substr(5) drops "/bkt/", which is five characters, leaving the object name that the detail
  // block shows.
  const std::string name = puts[0].path.substr(5);
  EXPECT_EQ(r.out, "[网络良好]\n[上传成功]\n" + Detail("上传", name, 1048576) + Advice("测试通过") + LogLocation());
}

// With no -e the probe asks the service where the bucket lives and uploads there.
TEST_F(Probe, UploadFindsTheBucketsEndpointThroughTheService) {
  env_.MakeBucket("far", "gz");
  auto keys = Keys();
  std::vector<std::string> args = {"upload", "-b", "far"};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[上传成功]"), std::string::npos) << r.out;
  auto puts = env_.LogOf("PUT", "");
  ASSERT_EQ(puts.size(), 1u);
  // The upload reached the gz endpoint although the fixture's pings and tools stay unchanged.
  EXPECT_EQ(puts[0].endpoint, "gz");
  // The answer is kept in the bucket endpoint cache.
  EXPECT_NE(ReadFile(env_.cacheFile()).find(env_.emulator().HostPort("gz")), std::string::npos);
}

// An empty -b still exits with status 0; the probe reports a code without a message and stops
// before running any tool.
TEST_F(Probe, EmptyBucketNameStopsBeforeTheNetworkTest) {
  auto r = RunProbe({"upload", "-b", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Failure("ClientArgsNoBucket") +
                       Advice("您没有指定bucket 名称，请您在执行命令的时候用 -b bucketName 指定bucket 名称") +
                       LogLocation());
  EXPECT_EQ(Calls(), "");
  const std::string log = Log();
  // The log records that the network was not tested and leaves out the network sections.
  EXPECT_NE(log.find(Section("测试结果") + "    网络未测试\n    上传测试结果 [上传失败]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("网络信息"), std::string::npos);
  EXPECT_EQ(log.find("Net Status"), std::string::npos);

  // Leaving -b out altogether is the command line's own error.
  auto missing = RunProbe({"upload"});
  // A missing -b flag, unlike an empty one, is a parser error with status 1.
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("rirazo: error: required flag --bucket not provided")) << missing.err;
}

TEST_F(Probe, AccessDeniedShowsTheServiceAdvice) {
  env_.ClearLog();
  // The run has no keys, so the service answers the PUT with 403.
  auto r = RunProbe({"upload", "-b", "bkt", "-e", Endpoint()});  // no keys: an anonymous PUT
  EXPECT_EQ(r.status, 0);
  auto puts = env_.LogOf("PUT", "");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].status, 403);
  // The service's bracketed message includes a request id that changes from run to run, so it is
  // captured and inserted into the expected text.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(    ERROR MSG :\t(\[Code: AccessDenied; [^\n]*\])\n)")))
      << r.out;
  EXPECT_EQ(r.out,
            "[网络良好]\n[上传失败]\n" + Failure("AccessDenied", m[1]) +
                Advice("请求被服务端拒绝啦！请确认如下几点：\n    1. 您对要操作的bucket是否有权限， "
                       "如果Bucket不是公共读或公共写，请您检查您的请求是否设置了AK/SK；\n    2. 您的账户是否欠费；\n"
                       "    3. 参数是否正确；\n    4. "
                       "如果你是通过URL下载，请检查URL是否正确，是否带了认证信息(如果是公共读可以不带认证信息)。\n") +
                LogLocation());
  const std::string log = Log();
  EXPECT_NE(log.find(Section("调试信息") + "    Request ID:\t"), std::string::npos) << log;
}

// ---------------------------------------------------------------- download

TEST_F(Probe, DownloadByBucketAndObjectIntoANewFolder) {
  env_.PutObject("bkt", "dir/k.txt", "0123456789");
  auto keys = Keys();
  // A folder is named by the system's separator at the end ("/" is not it on Windows).
  const std::string folder = UnderWine() ? ".\\out\\" : "./out/";
  std::vector<std::string> args = {"download", "-b", "bkt", "-o", "dir/k.txt", "-t", folder, "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(env_.home() + "/out/k.txt"), "0123456789");
  EXPECT_EQ(r.out, "[网络良好]\n[下载成功]\n" + Detail("下载", "out/k.txt", 10) + Advice("测试通过") + LogLocation());
}

TEST_F(Probe, DownloadByBucketAloneTakesTheFirstObject) {
  env_.PutObject("bkt", "a1", "first");
  env_.PutObject("bkt", "b2", "second");
  // Gives the cache a "bj" entry for the bucket, so a run without -e still knows where it lives.
  env_.WriteCacheEntry("bkt", "bj");
  env_.ClearLog();
  auto keys = Keys();
  std::vector<std::string> args = {"download", "-b", "bkt"};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(env_.home() + "/a1"), "first");
  EXPECT_FALSE(fs::exists(env_.home() + "/b2"));
  // Only the first key is fetched, through a single listing request with maxKeys=1, so "a1" is
  // downloaded and "b2" is not.
  EXPECT_EQ(env_.LogOf("GET", "maxKeys=1").size(), 1u);
  EXPECT_EQ(r.out, "[网络良好]\n[下载成功]\n" + Detail("下载", "a1", 5) + Advice("测试通过") + LogLocation());
}

TEST_F(Probe, DownloadByUrlOfAPublicObject) {
  MakePublicBucket("pub");
  env_.PutObject("pub", "x/file.txt", "public bytes");
  const std::string url = env_.emulator().Endpoint("bj") + "/pub/x/file.txt";
  // A URL download needs no keys, and the file is named after the last part of the URL's path.
  auto r = RunProbe({"download", "-f", url});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(env_.home() + "/file.txt"), "public bytes");
  EXPECT_EQ(r.out, "[网络良好]\n[下载成功]\n" + Detail("下载", "file.txt", 12) + Advice("测试通过") + LogLocation());
  EXPECT_NE(Calls().find(PingCall("127.0.0.1")), std::string::npos);
}

TEST_F(Probe, UrlAnswerWithoutContentLengthFailsWhileWriting) {
  MakePublicBucket("pub");
  env_.PutObject("pub", "file.txt", "public bytes");
  // The emulator's fault answers this bucket's GET without a Content-Length, and the probe fails
  // while writing the file yet still exits with status 0.
  env_.AddFault(R"({"method":"GET","bucket":"pub","action":"noLength"})");
  auto r = RunProbe({"download", "-f", env_.emulator().Endpoint("bj") + "/pub/file.txt", "-t", "got.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[网络良好]\n[下载失败]\n" +
                       Failure("CleintZevError", "strconv.ParseInt: parsing \"\": invalid syntax") +
                       Advice("客户端执行失败，请您检查你输入的参数是否正确，然后重试！") + LogLocation());
}

// A bucket with no objects gives ServerReturnEmptyObjectList; the request id is captured from the
// output.
TEST_F(Probe, DownloadFromAnEmptyBucket) {
  env_.MakeBucket("empty", "bj");
  auto keys = Keys();
  std::vector<std::string> args = {"download", "-b", "empty", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(RequestId: ([^\]]*)\])"))) << r.out;
  EXPECT_EQ(r.out, "[网络良好]\n[下载失败]\n" +
                       Failure("ServerReturnEmptyObjectList",
                               "[Code: ServerReturnEmptyObjectList; Message: Mox return a empty object list; "
                               "RequestId: " + m[1].str() + "]") +
                       Advice("没能够从服务端获取到object name，可能是因为这个bucket 为空。 如果bucket不为空，请你用 -o "
                              "指定要下载的object name，然后重试。") +
                       LogLocation());
}

// Argument errors stop the probe before the network test.
struct ArgumentCase {
  // Used as the test's name, so it must be unique and a valid identifier.
  const char* name;
  std::vector<std::string> args;
  std::string code;
  std::string message;  // the error, when the code has one
  std::string advice;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Combines the Probe fixture, with its fake tools and environment, with a parameter for each
// argument case.
class ProbeArguments : public Probe, public ::testing::WithParamInterface<ArgumentCase> {};

// Each case exits with status 0, shows only the failure, advice and log place, runs no tool, and
// logs that the network was not tested.
TEST_P(ProbeArguments, ReportCodeAndAdviceWithoutNetworkTest) {
  const ArgumentCase& c = GetParam();
  auto r = RunProbe(c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Failure(c.code, c.message) + Advice(c.advice) + LogLocation());
  EXPECT_EQ(Calls(), "");
  EXPECT_NE(Log().find("    网络未测试\n"), std::string::npos);
}

// In the URL cases port 1 is never contacted, since the probe refuses before any network use. A
// port that is not a number fails to parse with no message, and a URL without a scheme reports the
// missing host.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProbeArguments,
    ::testing::Values(
        ArgumentCase{"url_and_bucket",
                     {"download", "-f", "http://127.0.0.1:1/b/k", "-b", "b"},
                     "ClientArgsBothUrlBucketExist",
                     "",
                     "下载测试时，你不能同时指定要下载文件所在的bucket name 和 "
                     "URL，因为这样可能会使MOXProbe错误地解析您需要执行的命令."},
        ArgumentCase{"url_and_object",
                     {"download", "-f", "http://127.0.0.1:1/b/k", "-o", "k"},
                     "ClientArgsBothUrlObjectExist",
                     "",
                     "下载测试时，你不能同时指定要下载文件所在的object name 和 "
                     "URL，因为这样可能会使MOXProbe错误地解析您需要执行的命令."},
        ArgumentCase{"url_and_endpoint",
                     {"download", "-f", "http://127.0.0.1:1/b/k", "-e", "127.0.0.1"},
                     "ClientArgsBothUrlEndpointExist",
                     "",
                     "下载测试时，你不能同时指定 endpoint 和 URL，因为这样可能会使MOXProbe错误地解析您需要执行的命令."},
        ArgumentCase{"neither_url_nor_bucket",
                     {"download", "-o", "k"},
                     "ClientArgsNoBucketOrUrl",
                     "",
                     "下载测试时，你需要指定要下载文件所在的bucket name 或 URL， bucket name 通过 -b 指定，URL 通过 -f "
                     "指定， 不过请注意， 不能同时指定 URL 和 bucket"},
        ArgumentCase{"url_that_does_not_parse",
                     {"download", "-f", "http://127.0.0.1:port/b/k"},
                     "ClientProbeUrlIsInvalid",
                     "",
                     "您指定的URL格式不对，请您检查URL是否输入错误！"},
        ArgumentCase{"url_without_host",
                     {"download", "-f", "127.0.0.1/b/k"},
                     "ClientProbeUrlIsInvalid",
                     "can't get host name of 127.0.0.1/b/k, url must start with http:// or https://",
                     "您指定的URL格式不对，请您检查URL是否输入错误！"},
        ArgumentCase{"access_key_without_secret",
                     {"upload", "-b", "bkt", "-a", "AK"},
                     "ClientInitMoxClientFailed",
                     "secretKey should not be empty",
                     "MOX Client 初始化失败, 请您检查你输入的参数是否正确！"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// Without keys the bucket's region cannot be found, so no tool runs, and the advice lists the
// regions' endpoints for use with -e.
TEST_F(Probe, UnknownBucketEndpointListsTheRegions) {
  // Without keys the service will not tell where a private bucket lives.
  auto r = RunProbe({"upload", "-b", "bkt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(    ERROR MSG :\t(\[Code: AccessDenied; [^\n]*\])\n)")))
      << r.out;
  EXPECT_EQ(r.out, Failure("ClientGetEndpointOfBucketFailed", m[1]) +
                       Advice("根据Bucket name 获取 endpoint 失败， 请你使用 -e 手动指定 endpoint "
                              "后再次执行检测！\nMOX访问的域名为：\n    区域\t访问的Endpoint\n"
                              "    北京\tbj.mox.zevcloud.cn\n    广州\tgz.mox.zevcloud.cn\n"
                              "    苏州\tsu.mox.zevcloud.cn\n    香港2区\thk02.mox.zevcloud.cn\n") +
                       LogLocation());
}

// ---------------------------------------------------------------- network status

struct NetCase {
  // The exit statuses the fake pings return, and the network status code the probe is expected to
  // give for them.
  const char* name;
  PingStatus ping;
  int status;
};

void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

// Combines the Probe fixture with one NetCase per instance.
class ProbeNetwork : public Probe, public ::testing::WithParamInterface<NetCase> {};

// Status 1 lets the upload run; statuses 2 and 3 stop before any check and give their own advice
// and log message.
TEST_P(ProbeNetwork, PingsDecideTheStatus) {
  const NetCase& c = GetParam();
  // Replaces the default fakes with this case's ping exit statuses before clearing the log.
  WriteTools(c.ping);
  env_.ClearLog();
  auto keys = Keys();
  std::vector<std::string> args = {"upload", "-b", "bkt", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  const std::string log = Log();
  // Status 1 is the endpoint_answers case, where the upload runs and the log reports the network
  // as clear.
  if (c.status == 1) {
    EXPECT_TRUE(r.out.starts_with("[网络良好]\n[上传成功]\n")) << r.out;
    EXPECT_NE(log.find("    NET MSG:\t网络畅通!\n"), std::string::npos);
    return;
  }
  // No check runs on a network that fails.
  EXPECT_TRUE(env_.LogOf("PUT", "").empty());
  // Status 2 blames the endpoint while the public network answers; status 3 says that neither
  // answered.
  const std::string advice =
      c.status == 2
          ? "*您的电脑能够连接到公网，但是连接不上 endpoint，请你检查您是否输入了正确的endpoint，如果正确，您可以在纵维云的"
            "管理控制台创建工单，将MOXProbe生成的日志文件反馈给我们，我们会尽快处理！\n"
          : "我们检测到你的网络即不能连接到公网，也不能连接到endpoint，请您检查您的网络是否配置正确，另外还请检查您是否输"
            "入了正确的endpoint\n";
  // A failed network test gives one result line and the advice, with no check result and no detail
  // block.
  EXPECT_EQ(r.out, "[网络不通]\n" + Section("建    议") + advice + LogLocation());
  const std::string message =
      c.status == 2 ? "    NET MSG:\t错误代码 2,  不能连接到endpoint (用户能连上公网，但不能连接到 endpoint)!\n"
                    : "    NET MSG:\t错误代码 3, 用户网络错误 (用户网络既不能连接上公网，也不能连接到endpoint)!\n";
  EXPECT_NE(log.find(Section("网络信息") + message), std::string::npos) << log;
  EXPECT_NE(log.find("    网络测试结果 [网络不通]\n    上传测试结果 [上传失败]\n"), std::string::npos);
  // A network failure writes no error-information section.
  EXPECT_EQ(log.find("错误信息"), std::string::npos);
  // The failed ping's status is in the log.
  EXPECT_NE(log.find(">>>>>> ping 127.0.0.1\nreply from 127.0.0.1\nexit status 1\n\n>>>>>> ping"), std::string::npos)
      << log;
}

// {0, 1} means the endpoint answers while the reference fails, giving 1; {1, 0} gives 2; {1, 1}
// gives 3. The endpoint's ping alone decides whether the check runs.
INSTANTIATE_TEST_SUITE_P(Statuses, ProbeNetwork,
                         ::testing::Values(NetCase{"endpoint_answers", {0, 1}, 1},
                                           NetCase{"only_reference_answers", {1, 0}, 2},
                                           NetCase{"nothing_answers", {1, 1}, 3}),
                         [](const ::testing::TestParamInfo<NetCase>& info) { return std::string(info.param.name); });

TEST_F(Probe, ToolOutputInGbkIsLoggedAsUtf8AndAMissingToolIsLogged) {
  // The lookup prints its GBK bytes and the tracer is removed, while ping keeps both of its
  // statuses at 0.
  WriteTools({}, /*gbkLookup=*/true, /*withTracer=*/false);
  auto keys = Keys();
  std::vector<std::string> args = {"upload", "-b", "bkt", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[上传成功]"), std::string::npos) << r.out;
  const std::string log = Log();
  // The GBK output is stored in the log as UTF-8 text.
  EXPECT_NE(log.find(">>>>>> nslookup 127.0.0.1\nName: 你好\n\n\n"), std::string::npos) << log;
  // A missing tracer is logged with the not-found message, and the upload still succeeds.
  EXPECT_NE(log.find(">>>>>> tracert 127.0.0.1\n" + NotFound(TracerName()) + "\n\n"),
            std::string::npos)
      << log;
}

TEST_F(Probe, WithoutPingTheNetworkIsNotTestedAndTheCheckRuns) {
  // Only ping is removed, so the network status cannot be judged but the other tools and the
  // upload still run.
  WriteTools({}, /*gbkLookup=*/false, /*withTracer=*/true, /*withPing=*/false);
  env_.ClearLog();
  WriteFile(env_.home() + "/a.txt", "hello");
  auto keys = Keys();
  std::vector<std::string> args = {"upload", "-b", "bkt", "-f", "a.txt", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(env_.HasObject("bkt", "a.txt"));
  const std::string missing = "[网络未测试] 未能运行 ping，无法判断网络状态\n";
  EXPECT_EQ(r.out, missing + "[上传成功]\n" + Detail("上传", "a.txt", 5) + Advice("测试通过") + LogLocation());
  // The "not tested" line replaces the network indicator directly, and the upload's indicator
  // follows it.
  EXPECT_NE(rawOut_.find("\r网络检测中.... " + missing + "\r上传检测中.... "), std::string::npos) << rawOut_;
  // The other tools still ran.
  EXPECT_EQ(Calls(), "nslookup 127.0.0.1\nnslookup " + kReferenceHost + "\n" + TracerCall("127.0.0.1"));
  const std::string log = Log();
  EXPECT_NE(log.find(">>>>>> ping 127.0.0.1\n" + NotFound("ping") + "\n\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(missing), std::string::npos) << log;
  EXPECT_NE(log.find(Section("测试结果") + "    网络未测试\n    上传测试结果 [上传成功]\n"), std::string::npos) << log;
  // When the network is not tested, the log has no network information section.
  EXPECT_EQ(log.find("网络信息"), std::string::npos) << log;
}

// ---------------------------------------------------------------- no log file

TEST_F(Probe, WithoutALogFileEverythingGoesToTheConsoleOnce) {
  // Made read-only so that the probe, started there, cannot create its log file.
  TempDir work;
  ::chmod(work.path().c_str(), 0555);
  // Privileged runs may create files anywhere but in /proc.
  const std::string cwd = ::access(work.path().c_str(), W_OK) == 0 ? "/proc" : work.path();
  // The file is passed by absolute path, since the working directory is not HOME.
  WriteFile(env_.home() + "/a.txt", "hello");
  auto keys = Keys();
  std::vector<std::string> args = {"upload", "-b", "bkt", "-f", env_.home() + "/a.txt", "-e", Endpoint()};
  args.insert(args.end(), keys.begin(), keys.end());
  auto r = RunProbe(args, cwd);
  ::chmod(work.path().c_str(), 0755);
  EXPECT_EQ(r.status, 0);
  // No log was created, so the log's sections are printed to the console instead.
  EXPECT_TRUE(LogFiles().empty());
  // Each section appears exactly once on the console, so the log's text is not printed a second
  // time alongside the usual summary.
  for (const std::string title : {"Basic Info", "Net Status", "上传", "测试结果", "网络信息", "建    议", "调试信息"}) {
    EXPECT_EQ(Count(r.out, Section(title)), 1) << title << "\n" << r.out;
  }
  EXPECT_EQ(Count(r.out, "    OBJECT NAME:\ta.txt\n"), 1);
  EXPECT_EQ(Count(r.out, "测试通过"), 1);
  EXPECT_NE(r.out.find(">>>>>> ping 127.0.0.1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("此次测试的日志保存于"), std::string::npos);
  // The waiting lines are shown, and the log's lines come after them, never between.
  EXPECT_TRUE(std::regex_search(rawOut_, std::regex("(\r网络检测中\\.\\.\\.\\. [/\\\\])*\r网络检测中\\.\\.\\.\\. " +
                                                    std::regex_replace(Section("Net Status"), std::regex(R"(\*)"), R"(\*)"))))
      << rawOut_;
  EXPECT_TRUE(std::regex_search(rawOut_, std::regex("(\r上传检测中\\.\\.\\.\\. [/\\\\])*\r上传检测中\\.\\.\\.\\. \\[上传成功\\]\n")))
      << rawOut_;
  // The last network frame comes before the first logged tool output, so the log's lines never
  // land between indicator frames.
  EXPECT_LT(rawOut_.rfind("\r网络检测中"), rawOut_.find(">>>>>> ping"));
  EXPECT_LT(r.out.find(Section("建    议")), r.out.find(Section("调试信息")));
  // Even when the whole log goes to the console, the secret key is not shown.
  EXPECT_EQ(r.out.find(kEnvSk), std::string::npos);
}

}  // namespace
}  // namespace rz::test
