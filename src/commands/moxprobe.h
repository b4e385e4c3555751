// The `moxprobe` command family: the upload and download checks of the
// connectivity probe and the one record moxProbeArgs they fill. Each action is
// a moxProbeArgs method that turns the fields into one probe request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

struct moxProbeArgs {
  RunContext* run = nullptr;  // set when the tree is built
  std::string ak;
  std::string sk;
  std::string url;
  std::string bucketName;
  std::string objectName;
  std::string localPath;
  std::string endpoint;

  rz::Error probeUploadCheck(cli::ParseContext& ctx);
  rz::Error probeDownloadCheck(cli::ParseContext& ctx);
};

// For tests of the tree alone: when set (RunContext::moxProbeHook), an action
// hands its subcommand's name ("moxprobe upload") and the filled record to the
// hook instead of probing. Empty (the default): the probe runs.
using MoxProbeOperationHook = std::function<void(std::string_view command, const moxProbeArgs& args)>;

// The help text of `moxprobe download --endpoint`, with the built-in service hosts.
std::string probeDownloadEndpointHelp();

// Adds the subcommands to the `moxprobe` command; the actions keep the record alive.
std::shared_ptr<moxProbeArgs> BuildMoxProbeParser(cli::Command& moxprobe, RunContext& run);

}  // namespace rz::commands
