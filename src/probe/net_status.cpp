/*
 * Runs the network measurement that comes before a check. The endpoint's host and a reference host
 * are each pinged and looked up, and the endpoint's host is also traced. Each tool's output and
 * error text is appended to the probe log under a ">>>>>>" line. The status is derived from the
 * two pings alone; hostOfEndpoint reduces the endpoint to the bare host the tools are given.
 */
#include "probe/net_status.h"

#include "platform/net_tools.h"
#include "probe/probe_log.h"
#include "probe/report.h"
#include "util/urlutil.h"

namespace rz::probe {

using namespace rz::service;

namespace {

constexpr const char* kMark = ">>>>>>";

// Logs one tool's run; true when it succeeded.
bool Logged(const platform::ToolRun& run) {
  // Output and error are both logged, but success is judged only by an empty error text, so a tool
  // that prints output and also reports an error counts as failed.
  if (!run.output.empty()) logging("%s", run.output);
  if (!run.error.empty()) logging("%s", run.error);
  logging("\n\n");
  return run.error.empty();
}

}  // namespace

std::string hostOfEndpoint(const std::string& endpoint) {
  const bool hasScheme = endpoint.find("://") != std::string::npos;
  auto host = util::GetHostFromUrl(hasScheme ? endpoint : "http://" + endpoint);
  return host ? *host : endpoint;
}

NetStatusCode NetStatusReport(const std::string& endpoint, const std::string& referenceHost) {
  const std::string host = hostOfEndpoint(endpoint);
  logging("%s", sectionHeader("Net Status"));

  logging("%s ping %s\n", kMark, host);
  const platform::ToolRun endpointPing = platform::Ping(host, "5");
  const bool endpointAnswers = Logged(endpointPing);
  logging("%s ping %s\n", kMark, referenceHost);
  const bool referenceAnswers = Logged(platform::Ping(referenceHost, "5"));
  logging("%s nslookup %s\n", kMark, host);
  Logged(platform::Nslookup(host));
  logging("%s nslookup %s\n", kMark, referenceHost);
  Logged(platform::Nslookup(referenceHost));
  logging("%s tracert %s\n", kMark, host);
  Logged(platform::Tracert(host, "15"));

  // Without ping nothing was measured: not a network that fails.
  if (endpointPing.missing) return 0;
  // The endpoint's answer wins: with both pings succeeding the status is 1, and the reference host
  // matters only when the endpoint is silent.
  if (endpointAnswers) return 1;
  if (referenceAnswers) return 2;
  return 3;
}

}  // namespace rz::probe
