// The `moxprobe` command family: the upload and download checks of the
// connectivity probe and the one record moxProbeArgs they fill. Each action is
// a moxProbeArgs method that turns the fields into one probe request.
#pragma once

#include <memory>
#include <string>

#include "cli/app.h"

namespace rz::commands {

struct moxProbeArgs {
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

// The help text of `moxprobe download --endpoint`, with the built-in service hosts.
std::string probeDownloadEndpointHelp();

// Adds the subcommands to the `moxprobe` command; the actions keep the record alive.
std::shared_ptr<moxProbeArgs> BuildMoxProbeParser(cli::Command& moxprobe);

}  // namespace rz::commands
