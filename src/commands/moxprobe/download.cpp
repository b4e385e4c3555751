// moxprobe download: the download check of the connectivity probe.
#include <algorithm>
#include <string_view>
#include <utility>

#include "commands/moxprobe/probe_cli.h"
#include "commands/run_context.h"
#include "probe/checks.h"
#include "probe/handler.h"
#include "probe/request.h"
#include "sdk/mox/service_hosts.h"

namespace rz::commands {

// The probe reports every failure itself and never ends the run.
rz::Error moxProbeArgs::probeDownloadCheck(cli::ParseContext&) {
  // When the tree test's hook is set, nothing is probed. Otherwise every flag value is copied into
  // the request, and the handler runs it with the run's configuration.
  if (probeIntercepted("moxprobe download", *this)) return {};
  probe::DownloadCheckRes request;
  request.Ak = ak;
  request.Sk = sk;
  request.FileUrl = url;
  request.BucketName = bucketName;
  request.ObjectName = objectName;
  request.LocalPath = localPath;
  request.Endpoint = endpoint;
  probe::DownloadCheck checker;
  probe::Handler(checker, request, *run->config);
  return {};
}

namespace {

// Gives the host the built-in domain table lists for a region. A region not in the table gives an
// empty view, which renders as a blank cell.
std::string_view hostOf(std::string_view region) {
  for (const auto& [name, host] : sdk::mox::kDefaultDomains) {
    if (name == region) return host;
  }
  return {};
}

// Columns a terminal gives the text: CJK characters take two.
size_t displayWidth(std::string_view text) {
  size_t width = 0;
  // The lead byte of each UTF-8 sequence gives its length: below 0x80 one byte, below 0xE0 two,
  // below 0xF0 three, otherwise four. Sequences of three or more bytes count as two columns, so
  // two three-byte characters and an ASCII digit measure 2 + 2 + 1 = 5.
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += len >= 3 ? 2 : 1;
    i += len;
  }
  return width;
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text);
  // Callers pass the column's maximum, so each cell ends flush with the widest one in its column.
  out.append(width - displayWidth(text), ' ');
  return out;
}

}  // namespace

std::string probeDownloadEndpointHelp() {
  const std::string example = "rirazo moxprobe download –a 123 –s 456 –b bucket-bj –o file1.txt –t ./tmp/example.txt";
  const std::string bj(hostOf("bj"));
  constexpr std::pair<std::string_view, std::string_view> kRegions[] = {
      {"北京", "bj"}, {"苏州", "su"}, {"广州", "gz"}, {"香港2", "hk02"}};

  // Names are measured in terminal columns, hosts in bytes. Each border segment is two wider than
  // its column, to hold the space on either side of a cell.
  size_t nameWidth = 0;
  size_t hostWidth = 0;
  for (const auto& [name, region] : kRegions) {
    nameWidth = std::max(nameWidth, displayWidth(name));
    hostWidth = std::max(hostWidth, hostOf(region).size());
  }
  // With a widest name of 5 columns, the first segment is 7 dashes, matching "| " plus 5 plus " "
  // in the rows below.
  std::string rule = "|";
  rule.append(nameWidth + 2, '-');
  rule += '|';
  rule.append(hostWidth + 2, '-');
  rule += "|\n";
  std::string table = rule;
  for (const auto& [name, region] : kRegions) {
    table += "| ";
    table += padded(name, nameWidth);
    table += " | ";
    table += padded(hostOf(region), hostWidth);
    table += " |\n";
  }
  table += rule;

  std::string help;
  help += "你可以指定endpoint（非必需，如果不指定，我们将根据bucket名字自动指定endpoint）.\n";
  help += "\n";
  help += "例:\n";
  help += "1. 不带endpoint:\n";
  help += example + "\n";
  help += "2. 指定endpoint为" + bj + ":\n";
  help += example + " -e " + bj + "\n";
  help += "\n";
  help += "说明：\n";
  help += "endpoint 与你使用的bucket所在区域有关，区域与endpoint的对应关系为：\n";
  help += table;
  help += "\n";
  help += "注意: \n";
  help += "endpoint不能带http或者https\n";
  return help;
}

// The flags write straight into the shared record through a raw pointer, which stays valid because
// the action bound here holds the record's shared pointer. Unlike upload, --from fills the URL,
// --to fills the local path, and --bucket is not required.
void addProbeDownloadCommand(cli::Command& moxprobe, const std::shared_ptr<moxProbeArgs>& args) {
  moxProbeArgs* a = args.get();
  auto& download =
      moxprobe
          .AddCommand("download",
                      "下载检测: 你可以通过-f 指定源文件地址，也可通过-b和-o组合指定源文件地址，但是‘-f’和‘ "
                      "-b -o’ 不能同时使用。")
          .Action(bindProbeAction(args, &moxProbeArgs::probeDownloadCheck));
  download.AddFlag("ak", kAkHelp).Short('a').String(&a->ak);
  download.AddFlag("sk", kSkHelp).Short('s').String(&a->sk);
  download.AddFlag("from", "指定你要下载文件的URL（非必需，您可以指定bucket name 和 object name）")
      .Short('f')
      .String(&a->url);
  download.AddFlag("bucket", "bucket 名称").Short('b').String(&a->bucketName);
  download.AddFlag("object", "文件在bucket中保存的名称（非必需， 如果不指定，我们将使用本地文件的名称）.")
      .Short('o')
      .String(&a->objectName);
  download.AddFlag("to", "你可以指定下载文件保存的名称（非必需，如果不指定，我们将自动指定object名称）.")
      .Short('t')
      .String(&a->localPath);
  download.AddFlag("endpoint", probeDownloadEndpointHelp()).Short('e').String(&a->endpoint);
}

}  // namespace rz::commands
