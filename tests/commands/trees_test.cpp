/*
 * Drives the real command trees through the Rirazo fixture, checking for each command line which
 * leaf ran, what the parser returned, what the hooks logged, and how the argument records were
 * filled. The Describe overloads flatten each record into one comparable line, mostly through
 * Fields, and DescribeMoxRecord finds the record of the mox subcommand named on the line by
 * testing its std::any for each known shared_ptr type. CheckRun holds the rules shared by the
 * three parameterized tree suites. GlobalOptions checks the order in which global flags take
 * effect, and the last two tests pin the expires sentinel and the listing of commands, aliases and
 * visible global flags.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <set>

#include "commands/mox/cp.h"
#include "commands/mox/gen_signed_url.h"
#include "commands/mox/ls.h"
#include "commands/mox/mb.h"
#include "commands/mox/rb.h"
#include "commands/mox/rm.h"
#include "commands/mox/sync.h"
#include "rirazo_fixture.h"

namespace rz::commands::test {
namespace {

// Puts commas between the items and brackets around them: {"*.tmp","*.log"} becomes [*.tmp,*.log].
// An empty vector gives "[]", but list() never passes one in.
std::string Join(const std::vector<std::string>& v) {
  std::string t;
  for (const auto& s : v) t += (t.empty() ? "" : ",") + s;
  return "[" + t + "]";
}

// A record's fields in one line: each text or list that is not empty, each
// integer, then each switch that is on.
class Fields {
 public:
  // An empty text is left out, so unset paths do not show in the expected strings.
  Fields& text(const char* n, const std::string& v) {
    if (!v.empty()) parts_.push_back(std::string(n) + "=" + v);
    return *this;
  }
  Fields& list(const char* n, const std::vector<std::string>& v) {
    if (!v.empty()) parts_.push_back(std::string(n) + "=" + Join(v));
    return *this;
  }
  // An integer is always written, even when it is zero. That is why concurrency=0 appears in every
  // sync case, including rejected ones, and the expires sentinel appears even without a path.
  Fields& integer(const char* n, int64_t v) {
    parts_.push_back(std::string(n) + "=" + std::to_string(v));
    return *this;
  }
  // A switch is written as its bare name, and only when it is on.
  Fields& on(const char* n, bool v) {
    if (v) parts_.push_back(n);
    return *this;
  }
  // Parts are joined by single spaces in the order they were added. For example,
  // text("moxPath","mox:/b/"), on("all",true) and on("recursive",false) give "moxPath=mox:/b/
  // all".
  std::string str() const {
    std::string t;
    for (const auto& p : parts_) t += (t.empty() ? "" : " ") + p;
    return t;
  }

 private:
  std::vector<std::string> parts_;
};

// The order of the Fields calls in each overload is the order the expected strings in the tables
// follow. A reordered call breaks every matching case.
std::string Describe(const LsArgs& a) {
  return Fields().text("moxPath", a.moxPath).on("all", a.all).on("recursive", a.recursive)
      .on("summerize", a.summerize).str();
}
std::string Describe(const GenSignedUrlArgs& a) {
  return Fields().text("moxPath", a.moxPath).integer("expires", a.expires).str();
}
std::string Describe(const CpArgs& a) {
  return Fields().text("srcPath", a.srcPath).text("dstPath", a.dstPath).text("storageClass", a.storageClass)
      .text("downLoadTmp", a.downLoadTmp).on("recursive", a.recursive).on("restart", a.restart).on("yes", a.yes)
      .on("quiet", a.quiet).on("disableBar", a.disableBar).str();
}
std::string Describe(const MbArgs& a) {
  return Fields().text("moxPath", a.moxPath).text("region", a.region).on("quiet", a.quiet).str();
}
std::string Describe(const RbArgs& a) {
  return Fields().text("moxPath", a.moxPath).on("force", a.force).on("yes", a.yes).on("quiet", a.quiet).str();
}
std::string Describe(const RmArgs& a) {
  return Fields().text("moxPath", a.moxPath).on("recursive", a.recursive).on("yes", a.yes).on("quiet", a.quiet)
      .str();
}
// Texts come first, then the three lists, then concurrency, then the switches. In sync_every_flag
// the exclude list is empty, so the line jumps from downLoadTmp to include.
std::string Describe(const SyncArgs& a) {
  return Fields().text("srcPath", a.srcPath).text("dstPath", a.dstPath).text("storageClass", a.storageClass)
      .text("syncType", a.syncType).text("downLoadTmp", a.downLoadTmp).list("exclude", a.exclude)
      .list("include", a.include).list("excludeDelete", a.excludeDelete).integer("concurrency", a.concurrency)
      .on("restart", a.restart).on("yes", a.yes).on("dryrun", a.dryrun).on("del", a.del).on("quiet", a.quiet).str();
}

// Each record is held as a std::shared_ptr<Record> inside std::any. The exact type check comes
// first because any_cast to any other type throws, and returning false lets the caller try the
// next type.
template <typename Record>
bool DescribeAs(const std::any& record, std::string& out) {
  if (record.type() != typeid(std::shared_ptr<Record>)) return false;
  out = Describe(*std::any_cast<const std::shared_ptr<Record>&>(record));
  return true;
}

// The record of the mox subcommand named on the line (by name or alias);
// empty when the line names none.
std::string DescribeMoxRecord(const Rirazo& r, const std::vector<std::string>& args) {
  // args[0] is the family word and args[1] the subcommand. A line with one word, like the
  // family_without_subcommand case, expects an empty record.
  if (args.size() < 2) return "";
  // FindCommand also resolves aliases. "list" finds the ls command, and its name(), not the typed
  // word, is the key into records.mox.
  const cli::Command* command = r.app.FindCommand("mox")->FindCommand(args[1]);
  if (command == nullptr) return "";
  const std::any& record = r.records.mox.at(command->name());
  std::string out;
  // The || chain stops at the first type that matches. out is written only by that match.
  if (DescribeAs<LsArgs>(record, out) || DescribeAs<GenSignedUrlArgs>(record, out) || DescribeAs<CpArgs>(record, out) ||
      DescribeAs<MbArgs>(record, out) || DescribeAs<RbArgs>(record, out) || DescribeAs<RmArgs>(record, out) ||
      DescribeAs<SyncArgs>(record, out)) {
    return out;
  }
  // A record held under a type not listed above fails the test, so a new mox record type needs its
  // own Describe and an entry in the chain.
  ADD_FAILURE() << "mox " << command->name() << ": a record of an unknown type";
  return "";
}

// Unlike Fields, every field is written even when empty, so each expected string names all seven
// fields. std::to_string promotes the bool template_ to an int, printing 0 or 1.
std::string Describe(const MoxApiArgs& a) {
  return "srcMoxPath=" + a.srcMoxPath + " dstMoxPath=" + a.dstMoxPath + " srcMoxKeyPath=" + a.srcMoxKeyPath +
         " srcPath=" + a.srcPath + " storageClass=" + a.storageClass + " template=" + std::to_string(a.template_) +
         " canned=" + a.canned;
}

// Every field is written here too, so the probe cases show empty ak=, sk= and so on.
std::string Describe(const moxProbeArgs& a) {
  return "ak=" + a.ak + " sk=" + a.sk + " url=" + a.url + " bucketName=" + a.bucketName +
         " objectName=" + a.objectName + " localPath=" + a.localPath + " endpoint=" + a.endpoint;
}

// The record is compared for rejected lines as well, showing what parsing stored before it failed.
// For example, cp_without_destination still records srcPath=a, and quiet_twice records quiet.
struct TreeCase {
  const char* name;
  std::vector<std::string> args;
  std::string leaf;    // the command whose stand-in ran; empty when the line is rejected
  std::string error;   // the parser's message when rejected
  std::string record;  // Describe() of the family's record
};

// gtest calls this overload to print a parameter in failure messages. Only the case name is shown,
// not the whole struct.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// Leaves whose action calls a command operation (taken by the fixture's hook).
const std::set<std::string> kBound = {"mox cp",
                                      "mox gen_signed_url",
                                      "mox ls",
                                      "mox mb",
                                      "mox rb",
                                      "mox rm",
                                      "mox sync",
                                      "moxapi put-bucket-acl",
                                      "moxapi get-bucket-acl",
                                      "moxapi put-lifecycle",
                                      "moxapi get-lifecycle",
                                      "moxapi delete-lifecycle",
                                      "moxapi put-logging",
                                      "moxapi get-logging",
                                      "moxapi delete-logging",
                                      "moxapi put-bucket-storage-class",
                                      "moxapi get-bucket-storage-class",
                                      "moxprobe upload",
                                      "moxprobe download"};

// A bound leaf hands its record to the hook; a stand-in leaf ends the run with
// status 1 and names itself; a rejected line returns the parser's error after
// the configuration was loaded.
void CheckRun(Rirazo& r, const TreeCase& c) {
  // Each case uses a fresh fixture, so ran, err and events hold only what this line produced.
  Outcome o = r.Run(c.args);
  // A rejected line does not end the run, and its message comes back only through Parse's result.
  // Nothing is written to err.
  if (c.leaf.empty()) {
    EXPECT_EQ(o.exit, -1);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(r.err.str(), "");
  } else if (kBound.contains(c.leaf)) {
    EXPECT_EQ(o.exit, -1);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(r.ran, c.leaf);
  } else {
    EXPECT_EQ(o.exit, 1) << o.error;
    EXPECT_EQ(r.err.str(), "rirazo: " + c.leaf + " is not built yet\n");
    EXPECT_EQ(r.ran, "");
  }
  // The mox hook also notes when the operation ran among the other events.
  const bool noted = kBound.contains(c.leaf) && c.leaf.starts_with("mox ");
  EXPECT_EQ(r.Events(), noted ? "reload:;run:" + c.leaf : "reload:");
}

class MoxTree : public ::testing::TestWithParam<TreeCase> {};

// After the shared checks, the record of the subcommand named on the line is compared through
// DescribeMoxRecord.
TEST_P(MoxTree, FillsMoxArgs) {
  Rirazo r;
  CheckRun(r, GetParam());
  EXPECT_EQ(DescribeMoxRecord(r, GetParam().args), GetParam().record);
}

// Cases are named by their name field, so each name must be a valid gtest test name. The table
// pins several behaviours: ls defaults to mox:/; --summarize also sets summerize; -ars combines
// three switches; -r means region for mb but recursive for rm; sync has no -y; and an absent
// expiry keeps kExpiresNotGiven.
INSTANTIATE_TEST_SUITE_P(
    Lines, MoxTree,
    ::testing::Values(
        TreeCase{"ls_defaults_to_all_buckets", {"mox", "ls"}, "mox ls", "", "moxPath=mox:/"},
        TreeCase{"list_alias", {"mox", "list", "mox:/b"}, "mox ls", "", "moxPath=mox:/b"},
        TreeCase{"ls_switches", {"mox", "ls", "-a", "-r", "--summerize", "mox:/b/"}, "mox ls", "",
                 "moxPath=mox:/b/ all recursive summerize"},
        TreeCase{"ls_summarize_spelt_right", {"mox", "ls", "--summarize", "mox:/b/"}, "mox ls", "",
                 "moxPath=mox:/b/ summerize"},
        TreeCase{"ls_combined_short_switches", {"mox", "ls", "-ars"}, "mox ls", "",
                 "moxPath=mox:/ all recursive summerize"},
        TreeCase{"gen_signed_url_without_expiry_keeps_sentinel", {"mox", "gen_signed_url", "mox:/b/k"},
                 "mox gen_signed_url", "", "moxPath=mox:/b/k expires=-123213348"},
        TreeCase{"gen_signed_url_never_expires", {"mox", "gen_signed_url", "-e", "-1", "mox:/b/k"},
                 "mox gen_signed_url", "", "moxPath=mox:/b/k expires=-1"},
        TreeCase{"gen_signed_url_expiry_after_path", {"mox", "gen_signed_url", "mox:/b/k", "--expires=3600"},
                 "mox gen_signed_url", "", "moxPath=mox:/b/k expires=3600"},
        TreeCase{"cp_every_flag", {"mox", "cp", "./a", "mox:/b/", "-r", "--restart", "--storage-class", "COLD",
                                   "--download-tmp-path", "/tmp/t", "--quiet", "-y", "--disable-bar"},
                 "mox cp", "",
                 "srcPath=./a dstPath=mox:/b/ storageClass=COLD downLoadTmp=/tmp/t "
                 "recursive restart yes quiet disableBar"},
        TreeCase{"copy_alias_to_stdout", {"mox", "copy", "mox:/b/k", "-"}, "mox cp", "",
                 "srcPath=mox:/b/k dstPath=-"},
        TreeCase{"mb_region_by_short_r", {"mox", "mb", "b", "-r", "bj", "--quiet"}, "mox mb", "",
                 "moxPath=b region=bj quiet"},
        TreeCase{"make_bucket_alias", {"mox", "make-bucket", "b"}, "mox mb", "", "moxPath=b"},
        TreeCase{"rb_switches", {"mox", "rb", "b", "-f", "-y", "--quiet"}, "mox rb", "",
                 "moxPath=b force yes quiet"},
        TreeCase{"remove_bucket_alias", {"mox", "remove-bucket", "b"}, "mox rb", "", "moxPath=b"},
        TreeCase{"rm_recursive_by_short_r", {"mox", "rm", "mox:/b/p/", "-r", "-y"}, "mox rm", "",
                 "moxPath=mox:/b/p/ recursive yes"},
        TreeCase{"remove_object_alias", {"mox", "remove-object", "mox:/b/k"}, "mox rm", "",
                 "moxPath=mox:/b/k"},
        TreeCase{"sync_exclude_in_line_order", {"mox", "sync", "./d", "mox:/b", "--exclude", "*.tmp", "--exclude", "*.log"},
                 "mox sync", "", "srcPath=./d dstPath=mox:/b exclude=[*.tmp,*.log] concurrency=0"},
        TreeCase{"sync_every_flag", {"mox", "sync", "mox:/a", "./d", "--include", "i1", "--include=i2", "--delete",
                                     "--exclude-delete", "x", "--dryrun", "--yes", "--quiet", "--storage-class",
                                     "STANDARD", "--sync-type", "only-crc32", "--download-tmp-path", "t",
                                     "--concurrency", "7", "--restart"},
                 "mox sync", "",
                 "srcPath=mox:/a dstPath=./d storageClass=STANDARD syncType=only-crc32 downLoadTmp=t "
                 "include=[i1,i2] excludeDelete=[x] concurrency=7 restart yes dryrun del quiet"},
        TreeCase{"sync_concurrency_zero", {"mox", "sync", "a", "b", "--concurrency", "0"}, "mox sync", "",
                 "srcPath=a dstPath=b concurrency=0"},
        // Rejected lines.
        TreeCase{"cp_without_destination", {"mox", "cp", "a"}, "", "required argument 'DST' not provided",
                 "srcPath=a"},
        TreeCase{"gen_signed_url_without_path", {"mox", "gen_signed_url"}, "",
                 "required argument 'MOX_PATH' not provided", "expires=-123213348"},
        TreeCase{"concurrency_not_a_number", {"mox", "sync", "a", "b", "--concurrency", "ten"}, "",
                 "invalid value 'ten' for flag '--concurrency': expected an integer",
                 "srcPath=a dstPath=b concurrency=0"},
        TreeCase{"expires_not_a_number", {"mox", "gen_signed_url", "-e", "1h", "mox:/b/k"}, "",
                 "invalid value '1h' for flag '--expires': expected an integer", "expires=-123213348"},
        TreeCase{"sync_yes_has_no_short_letter", {"mox", "sync", "a", "b", "-y"}, "", "unknown short flag '-y'",
                 "srcPath=a dstPath=b concurrency=0"},
        TreeCase{"recursive_is_not_an_mb_flag", {"mox", "mb", "b", "--recursive"}, "",
                 "unknown long flag '--recursive'", "moxPath=b"},
        TreeCase{"mb_short_r_needs_a_value", {"mox", "mb", "b", "-r"}, "", "expected argument for flag '--region'",
                 "moxPath=b"},
        TreeCase{"quiet_twice", {"mox", "rm", "k", "--quiet", "--quiet"}, "", "flag '--quiet' cannot be repeated",
                 "moxPath=k quiet"},
        TreeCase{"family_without_subcommand", {"mox"}, "", "must select a subcommand of 'mox'", ""}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

class MoxApiTree : public ::testing::TestWithParam<TreeCase> {};

// All moxapi leaves fill the single record at records.moxapi, so one Describe covers every case of
// this suite.
TEST_P(MoxApiTree, FillsMoxApiArgs) {
  Rirazo r;
  CheckRun(r, GetParam());
  EXPECT_EQ(Describe(*r.records.moxapi), GetParam().record);
}

// put-logging stores --target-bucket in srcMoxPath, --bucket-name in dstMoxPath and
// --target-prefix in srcMoxKeyPath, while the other leaves put the bucket in srcMoxPath. Parsing
// accepts both --acl-config-file and --canned together, and that pair is refused later by
// PutBucketAcl.
INSTANTIATE_TEST_SUITE_P(
    Lines, MoxApiTree,
    ::testing::Values(
        TreeCase{"put_bucket_acl",
                 {"moxapi", "put-bucket-acl", "--bucket-name", "b", "--acl-config-file", "acl.json", "--canned", "private"},
                 "moxapi put-bucket-acl", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath=acl.json storageClass= template=0 canned=private"},
        TreeCase{"get_bucket_acl", {"moxapi", "get-bucket-acl", "--bucket-name=b"}, "moxapi get-bucket-acl", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"put_lifecycle_template_without_bucket", {"moxapi", "put-lifecycle", "--template"},
                 "moxapi put-lifecycle", "",
                 "srcMoxPath= dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=1 canned="},
        TreeCase{"put_lifecycle_from_file",
                 {"moxapi", "put-lifecycle", "--bucket-name", "b", "--lifecycle-config-file", "lc.json"},
                 "moxapi put-lifecycle", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath=lc.json storageClass= template=0 canned="},
        TreeCase{"get_lifecycle", {"moxapi", "get-lifecycle", "--bucket-name", "b"}, "moxapi get-lifecycle", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"delete_lifecycle", {"moxapi", "delete-lifecycle", "--bucket-name", "b"}, "moxapi delete-lifecycle",
                 "", "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"put_logging_fields",
                 {"moxapi", "put-logging", "--bucket-name", "b", "--target-bucket", "logs", "--target-prefix", "p/"},
                 "moxapi put-logging", "",
                 "srcMoxPath=logs dstMoxPath=b srcMoxKeyPath=p/ srcPath= storageClass= template=0 canned="},
        TreeCase{"get_logging", {"moxapi", "get-logging", "--bucket-name", "b"}, "moxapi get-logging", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"delete_logging", {"moxapi", "delete-logging", "--bucket-name", "b"}, "moxapi delete-logging", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"put_bucket_storage_class",
                 {"moxapi", "put-bucket-storage-class", "--bucket-name", "b", "--storage-class", "COLD"},
                 "moxapi put-bucket-storage-class", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass=COLD template=0 canned="},
        TreeCase{"get_bucket_storage_class", {"moxapi", "get-bucket-storage-class", "--bucket-name", "b"},
                 "moxapi get-bucket-storage-class", "",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"storage_class_required", {"moxapi", "put-bucket-storage-class", "--bucket-name", "b"}, "",
                 "required flag --storage-class not provided",
                 "srcMoxPath=b dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"bucket_name_required", {"moxapi", "get-bucket-acl"}, "", "required flag --bucket-name not provided",
                 "srcMoxPath= dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="},
        TreeCase{"put_logging_needs_its_bucket", {"moxapi", "put-logging", "--target-bucket", "logs"}, "",
                 "required flag --bucket-name not provided",
                 "srcMoxPath=logs dstMoxPath= srcMoxKeyPath= srcPath= storageClass= template=0 canned="}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

class MoxProbeTree : public ::testing::TestWithParam<TreeCase> {};

// Like the moxapi suite, both probe leaves fill one shared record at records.moxprobe.
TEST_P(MoxProbeTree, FillsMoxProbeArgs) {
  Rirazo r;
  CheckRun(r, GetParam());
  EXPECT_EQ(Describe(*r.records.moxprobe), GetParam().record);
}

// -f fills localPath for upload but url for download, and only download has --to. A rejected
// upload keeps whatever was parsed before the error, such as bucketName=b.
INSTANTIATE_TEST_SUITE_P(
    Lines, MoxProbeTree,
    ::testing::Values(
        TreeCase{"upload_every_flag",
                 {"moxprobe", "upload", "-a", "AK", "-s", "SK", "-f", "./f", "-b", "bkt", "-o", "obj", "-e", "host"},
                 "moxprobe upload", "",
                 "ak=AK sk=SK url= bucketName=bkt objectName=obj localPath=./f endpoint=host"},
        TreeCase{"download_from_url_without_bucket", {"moxprobe", "download", "-f", "http://127.0.0.1/b/k"},
                 "moxprobe download", "",
                 "ak= sk= url=http://127.0.0.1/b/k bucketName= objectName= localPath= endpoint="},
        TreeCase{"download_by_bucket_and_object",
                 {"moxprobe", "download", "--bucket", "b", "--object", "k", "--to", "./t", "--endpoint", "h"},
                 "moxprobe download", "", "ak= sk= url= bucketName=b objectName=k localPath=./t endpoint=h"},
        TreeCase{"upload_without_bucket", {"moxprobe", "upload", "-f", "./f"}, "",
                 "required flag --bucket not provided",
                 "ak= sk= url= bucketName= objectName= localPath=./f endpoint="},
        TreeCase{"upload_has_no_to_flag", {"moxprobe", "upload", "-b", "b", "-t", "x"}, "",
                 "unknown short flag '-t'", "ak= sk= url= bucketName=b objectName= localPath= endpoint="}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// The global options and the family pre-action.
struct GlobalCase {
  const char* name;
  std::vector<std::string> args;
  // This is the expected run status: -1 when the run did not end, 0 after -c or --version.
  int exit;
  std::string error;
  std::string events;
};

void PrintTo(const GlobalCase& c, std::ostream* os) { *os << c.name; }

class GlobalOptions : public ::testing::TestWithParam<GlobalCase> {};

// The events string shows the order in which the global hooks fired relative to the configuration
// load and the mox action.
TEST_P(GlobalOptions, RunInLineOrder) {
  const GlobalCase& c = GetParam();
  Rirazo r;
  Outcome o = r.Run(c.args);
  EXPECT_EQ(o.exit, c.exit);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(r.Events(), c.events);
}

// A line with no words returns its error before any load. -c takes an optional folder, and
// whichever of -c and --conf-path comes later decides it. -c or -v before a command ends the run
// with 0 after the load, without running the command. -d acts at its place relative to the mox
// action. --conf-path after a command still loads before the command runs. Incomplete lines still
// load.
INSTANTIATE_TEST_SUITE_P(
    Lines, GlobalOptions,
    ::testing::Values(
        GlobalCase{"nothing", {}, -1, "command not specified", ""},
        GlobalCase{"configure_default_folder", {"-c"}, 0, "", "configure:"},
        GlobalCase{"configure_given_folder", {"-c", "D:\\conf"}, 0, "", "configure:D:\\conf"},
        GlobalCase{"configure_with_equals", {"--configure=D:\\conf"}, 0, "", "configure:D:\\conf"},
        GlobalCase{"conf_path_after_configure_wins", {"-c", "--conf-path", "D:\\conf"}, 0, "", "configure:D:\\conf"},
        GlobalCase{"configure_after_conf_path_wins", {"--conf-path", "D:\\conf", "-c"}, 0, "", "configure:"},
        // A command word is never taken as the folder to configure.
        GlobalCase{"configure_before_command", {"-c", "mox", "ls"}, 0, "", "reload:;configure:"},
        GlobalCase{"version", {"--version"}, 0, "", "version"},
        GlobalCase{"version_short_before_command", {"-v", "mox", "ls"}, 0, "", "reload:;version"},
        GlobalCase{"debug_before_command_acts_first", {"-d", "mox", "cp", "a", "b"}, -1, "",
                   "reload:;debug;run:mox cp"},
        GlobalCase{"debug_after_command_acts_after_it", {"mox", "cp", "a", "b", "-d"}, -1, "",
                   "reload:;run:mox cp;debug"},
        GlobalCase{"conf_path_loads_that_folder", {"--conf-path", "/c", "moxapi", "get-logging", "--bucket-name", "b"},
                   -1, "", "reload:/c"},
        GlobalCase{"conf_path_after_command_loads_before_it_runs", {"moxprobe", "upload", "-b", "b", "--conf-path", "/c"},
                   -1, "", "reload:/c"},
        GlobalCase{"family_without_subcommand_still_loads", {"moxapi"}, -1, "must select a subcommand of 'moxapi'",
                   "reload:"},
        GlobalCase{"incomplete_line_still_loads", {"--conf-path", "/c", "mox", "cp", "a"}, -1,
                   "required argument 'DST' not provided", "reload:/c"}),
    [](const ::testing::TestParamInfo<GlobalCase>& info) { return std::string(info.param.name); });

// The record already holds kExpiresNotGiven before any parse. Pinning the constant keeps it in
// step with the literal expires values in the MoxTree table.
TEST(Records, ExpiresStartsAtTheNotGivenSentinel) {
  Rirazo r;
  EXPECT_EQ(std::any_cast<std::shared_ptr<GenSignedUrlArgs>>(r.records.mox.at("gen_signed_url"))->expires,
            kExpiresNotGiven);
  EXPECT_EQ(kExpiresNotGiven, -123213348);
}

TEST(Trees, CommandsInTheirOrderWithAliases) {
  Rirazo r;
  // Lists each subcommand in order, with each of its aliases after a '|', for example "ls|list".
  auto names = [](const cli::Command& c) {
    std::string t;
    for (const auto& sub : c.commands()) {
      t += (t.empty() ? "" : " ") + sub->name();
      for (const auto& a : sub->aliases()) t += "|" + a;
    }
    return t;
  };
  EXPECT_EQ(names(r.app), "help mox moxapi moxprobe");
  EXPECT_EQ(names(*r.app.FindCommand("mox")),
            "gen_signed_url ls|list cp|copy mb|make-bucket rb|remove-bucket rm|remove-object sync");
  EXPECT_EQ(names(*r.app.FindCommand("moxapi")),
            "put-bucket-acl get-bucket-acl put-lifecycle get-lifecycle delete-lifecycle put-logging get-logging "
            "delete-logging put-bucket-storage-class get-bucket-storage-class");
  EXPECT_EQ(names(*r.app.FindCommand("moxprobe")), "upload download");
  std::string globals;
  // Hidden flags are skipped, so the expected list names only the global flags a user sees, in
  // declaration order.
  for (const auto& f : r.app.flags()) {
    if (!f->hidden()) globals += (globals.empty() ? "" : " ") + f->name();
  }
  EXPECT_EQ(globals, "help configure debug conf-path version");
}

}  // namespace
}  // namespace rz::commands::test
