/*
 * Runs one probe check and prints its report. Handler opens the log and gathers basic info;
 * runCheck then takes the request through init, validation, client creation and endpoint choice,
 * and tests the network. Only when the endpoint answers does it run the timed transfer, leaving
 * what it found in probeRun for the summary, failure detail, suggestions and debug output. A
 * Waiting indicator, drawn by its own thread, covers each slow step.
 */
#include "probe/handler.h"

#include <thread>

#include "conf/config.h"
#include "sdk/mox/service_hosts.h"
#include "console/output.h"
#include "platform/net_tools.h"
#include "probe/net_status.h"
#include "probe/probe_log.h"
#include "probe/report.h"
#include "sdk/core/retry.h"
#include "util/channel.h"
#include "console/waiting.h"
#include "util/run_end.h"

namespace rz::probe {

using namespace rz::console;
using namespace rz::service;

namespace {

// The waiting indicator for one step: shown from construction until Stop (or
// the end of the scope), and gone before anything else is printed.
class Waiting {
 public:
  // When the log itself is the console, its lines wait until the indicator is
  // gone, so the redraws never land between them.
  explicit Waiting(std::string text) : done_(std::make_shared<util::Channel<bool>>(0)) {
    if (pLog().createLogFileError) holdConsoleLog();
    thread_ = std::thread(util::Guarded(
        [done = done_, text = std::move(text)] { console::PrintWaiting(text, *done, console::WriteConsole); }));
  }
  ~Waiting() { Stop(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  void Stop() {
    // Stop runs again from the destructor; the joinable check makes that second call do nothing.
    if (!thread_.joinable()) return;
    done_->Send(true);
    thread_.join();  // its last redraw is out before the caller prints
    releaseConsoleLog();
  }

 private:
  std::shared_ptr<util::Channel<bool>> done_;
  std::thread thread_;
};

struct probeRun {
  // 0 means no network test ran, 1 a reachable endpoint, any other value an unreachable one.
  NetStatusCode status = 0;
  MoxProbeErrorCode code;
  Error err;
  std::optional<serviceResp> response;
};

void runCheck(Checker& checker, const ProbeRequest& request, const conf::Folder& config, const std::string& checkName,
              probeRun& run) {
  // Each failing step leaves its code in run and returns, so a bad request leaves status 0 and no
  // response.
  run.code = checker.requestInit(request);
  if (run.code != CheckSuccess) return;
  run.code = checker.requestCheck();
  if (run.code != CheckSuccess) return;

  // Without an endpoint in the request, the client starts on the configured domain, which the
  // bucket lookup goes through.
  auto client =
      NewClient(request.GetAk(), request.GetSk(), request.GetEndPoint(), config.settings()->GetDomain().value);
  if (!client) {
    run.code = std::string(ClientInitMoxClientFailed);
    run.err = client.error();
    return;
  }
  std::string endpoint = request.GetEndPoint();
  if (endpoint.empty()) {
    // The lookup holds its own share of the client, so the function stays usable however
    // getEndpoint keeps it.
    std::shared_ptr<sdk::mox::Client> facade = *client;
    auto choice = checker.getEndpoint(config, [facade](const std::string& bucket) { return facade->GetBucketLocation(bucket); });
    if (choice.code != CheckSuccess) {
      run.code = choice.code;
      run.err = choice.err;
      return;
    }
    // The client moves to the chosen endpoint before the network test and the transfer.
    endpoint = choice.endpoint;
    (*client)->SetEndpoint(endpoint);
  }

  {
    // The block ends the indicator before the verdict line is printed.
    Waiting waiting("网络检测中....");
    run.status = NetStatusReport(endpoint, std::string(sdk::mox::kProbeReferenceHost));
  }
  if (run.status == 0) {
    // No ping to measure with: the check itself shows whether the endpoint answers.
    Tlogging("[网络未测试] 未能运行 %s，无法判断网络状态\n", platform::PingCommand(endpoint, "5").program);
  } else if (run.status != 1) {
    console::WriteConsole("[网络不通]\n");
    // An unreachable endpoint skips the transfer and is reported as not checked.
    run.code = std::string(ProbeNotCheck);
    return;
  } else {
    console::WriteConsole("[网络良好]\n");
  }
  ProbeSdkImp sdk(**client);
  checkOutcome outcome;
  {
    Waiting waiting(checkName + "检测中....");
    outcome = checker.checkImpl(sdk);
  }
  if (outcome.code == CheckSuccess) {
    console::WriteConsole(fmt::sprintf("[%s成功]\n", checkName));
    if (outcome.detail) printCheckDetail(checkName, *outcome.detail);
  } else {
    console::WriteConsole(fmt::sprintf("[%s失败]\n", checkName));
  }
  run.code = outcome.code;
  run.err = outcome.err;
  run.response = outcome.response;
}

}  // namespace

Result<std::shared_ptr<sdk::mox::Client>> NewClient(const std::string& accessKey, const std::string& secretKey,
                                                    const std::string& endpoint, const std::string& fallbackDomain) {
  // Retries are replaced by a back-off policy built from zeros, and the user agent by PROBE_AGENT.
  auto client = sdk::mox::NewClient(accessKey, secretKey, endpoint.empty() ? fallbackDomain : endpoint);
  if (!client) return client;
  sdk::core::ZevClient& zev = (*client)->Zev();
  zev.Config.Retry = sdk::core::NewBackOffRetryPolicy(0, 0, 0);
  zev.Config.UserAgent = std::string(PROBE_AGENT);
  return client;
}

void Handler(Checker& checker, const ProbeRequest& request, const conf::Folder& config) {
  // The log comes first, because Waiting and every later step check it or write to it.
  createLogFile();
  getBasicInfo();
  const std::string checkName = checker.getCheckType();

  probeRun run;
  runCheck(checker, request, config, checkName, run);

  printCheckResult(checkName, run.status, run.code);
  // Network status is printed only when a test ran.
  if (run.status != 0) PrintNetStatus(run.status);
  if (run.code != CheckSuccess) PrintFailedDetail(run.code, run.err, true);
  giveSuggestion(run.status, run.code, run.err);
  if (run.response) PrintDebugInfo(run.response);
  PrintLogInfo();
}

}  // namespace rz::probe
