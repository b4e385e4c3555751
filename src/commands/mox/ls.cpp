// ls/list: the buckets, or the objects and folders under a prefix.
#include "commands/mox/ls.h"

#include "commands/mox/mox_cli.h"
#include "console/output.h"
#include "listing/object_list_iterator.h"
#include "service/mox_path.h"
#include "util/timeutil.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;

namespace {

// Formats a time in seconds with the plain layout, for the date column of each object row.
std::string LocalTime(int64_t seconds) { return util::TranTimestamptoLocalTime(seconds, util::kLayoutPlain); }

// Copies the shared command object, so ls works through the same client, console and configuration
// as the other subcommands.
class LsCommand : public MoxCli {
 public:
  explicit LsCommand(const MoxCli& shared) : MoxCli(shared) {}

  Outcome<> List(const std::string& moxPath, bool all, bool recursive, bool summarize);

  Outcome<int64_t> listBuckets(bool summarize);
  Outcome<> listObjects(const std::string& bucket, const std::string& prefix, bool all, bool recursive,
                        bool summarize);
};

}  // namespace

// The parser fills the shared record while reading the command line; the action reads it only when
// it runs, so both hold the same record.
std::shared_ptr<LsArgs> addLsCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<LsArgs>();
  auto& ls = mox.AddCommand("ls", "list buckets or objects.").Alias("list").Action([args, &run](cli::ParseContext& ctx) {
    return runMoxOperation(run, ctx, "mox ls", [&a = *args](MoxCli& cli) {
      return LsCommand(cli).List(a.moxPath, a.all, a.recursive, a.summerize);
    });
  });
  // The default "mox:/" names no bucket, so a bare `ls` lists the buckets.
  ls.AddArg("MOX_PATH",
            "MOX path start with \"mox:/\". only 1000 objects would be listed if there are more objects in a bucket. ")
      .Default("mox:/")
      .String(&args->moxPath);
  ls.AddFlag("all", "list all objects and subdirs.").Short('a').Bool(&args->all);
  ls.AddFlag("recursive", "list objects under subdirs").Short('r').Bool(&args->recursive);
  // The help keeps the word as it always was; the right spelling works too.
  ls.AddFlag("summerize", "show summerization").Short('s').Alias("summarize").Bool(&args->summerize);
  return args;
}

// Checks the path, then splits it. An empty bucket lists buckets and drops their count; otherwise
// the key is the prefix whose objects and folders are listed.
Outcome<> LsCommand::List(const std::string& moxPath, bool all, bool recursive, bool summarize) {
  if (auto checked = checkMoxPath(moxPath); !checked) return checked;
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) {
    if (auto listed = listBuckets(summarize); !listed) return std::unexpected(listed.error());
    return {};
  }
  return listObjects(bucket, key, all, recursive, summarize);
}

// A reply with no bucket list counts as empty: nothing is printed and the count is 0. A creation
// date that fails to convert prints as an empty column.
Outcome<int64_t> LsCommand::listBuckets(bool summarize) {
  auto listed = moxClient->ListBuckets();
  if (!listed) return std::unexpected(failureOf(listed.error()));
  const auto buckets = listed->Buckets.value_or(std::vector<sdk::mox::BucketSummaryType>{});
  for (const auto& b : buckets) {
    auto created = util::TranUTCtoLocalTime(b.CreationDate, util::kLayoutUtc, util::kLayoutPlain);
    WriteConsole(fmt::sprintf("  %s  %7s  %s\n", created.value_or(""), b.Location, b.Name));
  }
  const auto count = static_cast<int64_t>(buckets.size());
  if (summarize) WriteConsole(fmt::sprintf(" Total Buckets: %d\n", count));
  return count;
}

Outcome<> LsCommand::listObjects(const std::string& bucket, const std::string& prefix, bool all, bool recursive,
                              bool summarize) {
  // Each request asks for at most 1000 entries. `allPages` comes from -a, and `recursive` from -r.
  // Without -a, a bucket of 2500 objects shows its first page and then "more......" once the end
  // info marks the listing truncated.
  ObjectListSettings settings{
      .allPages = all, .recursive = recursive, .listing = true, .withPrefixObject = false, .pageSize = 1000};
  auto lister = NewObjectListIterator(moxClient, bucket, prefix, "", settings);
  // Folders and objects are counted apart; `bytes` adds up only object sizes, so folders never
  // count toward the size total.
  int64_t dirs = 0, objects = 0, bytes = 0;
  for (;;) {
    auto item = lister->next();
    // A failed step stops the listing at once, with no summary, even if rows were already printed.
    if (!item) return std::unexpected(failureOf(item.error()));
    if (item->ended) {
      if (item->endInfo && item->endInfo->isTruncated) WriteConsole("more......\n");
      break;
    }
    if (item->dir) {
      // A folder row leaves the date and size columns blank and puts PRE where the storage class
      // would go.
      WriteConsole(fmt::sprintf("  %19s %11s  %15s  %s\n", "", "", "PRE", item->dir->key));
      ++dirs;
    } else if (item->file) {
      const auto& f = *item->file;
      WriteConsole(fmt::sprintf("  %s %15d  %11s  %s\n", LocalTime(f.mtime), f.size, f.storageClass, f.key));
      ++objects;
      bytes += f.size;
    }
  }
  // Totals are printed only with -s, after the last row and after any "more......" line.
  if (summarize) {
    WriteConsole(fmt::sprintf("Total PRE(s): %d\n", dirs));
    WriteConsole(fmt::sprintf("Total Object(s): %d\n", objects));
    WriteConsole(fmt::sprintf("Total Size Of Objects(byte): %d\n", bytes));
  }
  return {};
}

}  // namespace rz::commands
