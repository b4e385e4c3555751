// The parts of the `moxprobe` tree, one file per check, and what they share.
#pragma once

#include <memory>
#include <string_view>

#include "cli/app.h"
#include "commands/moxprobe.h"

namespace rz::commands {

inline constexpr const char* kAkHelp = "您的AK（非必需，如果测试的Bucket为公共读写，则不需要配置）.";
inline constexpr const char* kSkHelp = "您的SK（非必需，如果测试的Bucket为公共读写，则不需要配置）.";

// True when the tree test's hook took the call instead of the probe.
bool probeIntercepted(std::string_view command, const moxProbeArgs& args);

// A moxProbeArgs action bound to the record the tree shares.
cli::ActionFn bindProbeAction(const std::shared_ptr<moxProbeArgs>& args,
                              rz::Error (moxProbeArgs::*method)(cli::ParseContext&));

void addProbeUploadCommand(cli::Command& moxprobe, const std::shared_ptr<moxProbeArgs>& args);
void addProbeDownloadCommand(cli::Command& moxprobe, const std::shared_ptr<moxProbeArgs>& args);

}  // namespace rz::commands
