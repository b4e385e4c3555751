// The `moxapi` command family: bucket ACL, lifecycle, logging and storage-class
// commands and the one record MoxApiArgs they fill. Each action is a
// MoxApiArgs method that hands the fields to one operation of the command
// object; each resource's commands live in their own file under moxapi/.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/app.h"

namespace rz::commands {

struct RunContext;

struct MoxApiArgs {
  RunContext* run = nullptr;  // set when the tree is built
  std::string srcMoxPath;
  std::string dstMoxPath;
  std::string srcMoxKeyPath;
  std::string srcPath;
  std::string storageClass;
  bool template_ = false;  // `template` is a C++ keyword
  std::string canned;

  rz::Error putBucketAcl(cli::ParseContext& ctx);
  rz::Error getBucketAcl(cli::ParseContext& ctx);
  rz::Error putLifecycle(cli::ParseContext& ctx);
  rz::Error getLifecycle(cli::ParseContext& ctx);
  rz::Error deleteLifecycle(cli::ParseContext& ctx);
  rz::Error putLogging(cli::ParseContext& ctx);
  rz::Error getLogging(cli::ParseContext& ctx);
  rz::Error deleteLogging(cli::ParseContext& ctx);
  rz::Error putBucketStorageClass(cli::ParseContext& ctx);
  rz::Error getBucketStorageClass(cli::ParseContext& ctx);
};

// For tests of the tree alone: when set (RunContext::moxApiHook), an action
// hands its subcommand's name ("moxapi get-logging") and the filled record to
// the hook instead of running the operation. Empty (the default): the
// operations run.
using MoxApiOperationHook = std::function<void(std::string_view command, const MoxApiArgs& args)>;

// Adds the subcommands to the `moxapi` command; the actions keep the record alive.
std::shared_ptr<MoxApiArgs> BuildMoxApi(cli::Command& moxapi, RunContext& run);

}  // namespace rz::commands
