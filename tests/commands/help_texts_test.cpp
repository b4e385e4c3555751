/*
 * Checks the help output of the Rirazo fixture's application. It covers help strings appearing
 * word for word in wrapped usage, the probe download endpoint help, the "Did you mean" line after
 * a parse error, the usage lines of leaf commands and the section order of the man page.
 * ExpectShown finds each place where a help text could start, and ShownAt walks usage and help
 * side by side, allowing only the line breaks and indentation that wrapping adds.
 */
#include <gtest/gtest.h>

#include "rirazo_fixture.h"

namespace rz::commands::test {
namespace {

// Whether the usage shows help from byte at on: word for word, each of its
// lines under the column where it starts, with line breaks added only in place
// of a run of blanks or between two characters.
bool ShownAt(const std::string& usage, size_t at, const std::string& help) {
  // column is the distance of at from the start of its line, found from the last newline at or
  // before at, or from the start of usage if there is none. For example, usage "ab\n  x" with at 5
  // has its newline at 2, so column is 2.
  const size_t column = at - (usage.rfind('\n', at) == std::string::npos ? 0 : usage.rfind('\n', at) + 1);
  // Every line the help continues on must begin with exactly this many blanks.
  const std::string pad(column, ' ');
  // i walks usage and j walks help; equal characters advance both.
  size_t i = at;
  for (size_t j = 0; j < help.size();) {
    if (i >= usage.size()) return false;
    if (usage[i] == help[j]) {
      ++i;
      ++j;
      // After a line break written in help, usage must indent the new line to column, and those
      // blanks are skipped. This does not apply when the next help character is another break, so
      // an empty help line carries no padding.
      if (help[j - 1] == '\n' && j < help.size() && help[j] != '\n') {
        if (usage.compare(i, column, pad) != 0) return false;
        i += column;
      }
      continue;
    }
    // Any other mismatch is allowed only where usage wrapped, meaning a newline followed by the
    // pad. The blanks at that point in help are then skipped, so a run of blanks may become one
    // break, while a break between two non-blank characters skips nothing. For example, help "a b"
    // shown as "a", newline, pad, "b" matches.
    if (usage[i] != '\n' || usage.compare(i + 1, column, pad) != 0) return false;
    i += 1 + column;
    while (j < help.size() && help[j] == ' ') ++j;
  }
  // All of help was matched; usage may go on past it.
  return true;
}

void ExpectShown(const std::string& usage, const std::string& help) {
  // Help columns are indented, so candidates are the spots with two blanks followed by help's
  // first character; the first spot where ShownAt matches passes.
  const std::string lead = "  " + help.substr(0, 1);
  for (size_t at = usage.find(lead); at != std::string::npos; at = usage.find(lead, at + 1)) {
    if (ShownAt(usage, at + 2, help)) return;
  }
  ADD_FAILURE() << "not shown: " << help << "\n" << usage;
}

struct HelpTextCase {
  const char* name;
  std::vector<std::string> path;
  std::string help;
};

void PrintTo(const HelpTextCase& c, std::ostream* os) { *os << c.name; }

class HelpTexts : public ::testing::TestWithParam<HelpTextCase> {};

// path chooses the command whose usage is printed; an empty path gives the top-level usage.
TEST_P(HelpTexts, ShownVerbatim) {
  Rirazo r;
  ExpectShown(r.UsageOf(GetParam().path), GetParam().help);
}

// The texts are kept as written, including trailing blanks, a doubled blank, a tab and embedded
// newlines, which exercise each break rule of ShownAt.
INSTANTIATE_TEST_SUITE_P(
    Usage, HelpTexts,
    ::testing::Values(
        HelpTextCase{"ls_argument_with_trailing_space", {"mox", "ls"},
                     "MOX path start with \"mox:/\". only 1000 objects would be listed if there are more objects in "
                     "a bucket. "},
        HelpTextCase{"sync_exclude_with_line_breaks", {"mox", "sync"},
                     "multiple patterns to filter file when sync; the value should be quoted if it contains "
                     "wildcard(*). e.g: \n--exclude './.svn/*'; \n--exclude ./path/to/file; \n--exclude '*/file'; "
                     "\n--exclude '*.jpg';\n --exclude 'mox:/bucket/path/*'\n*NOTE:* In order to exclude an entire "
                     "folder, the pattern must end with wildcard! Such as --exclude 'dir/*'."},
        HelpTextCase{"sync_type_with_tab_and_trailing_blanks", {"mox", "sync"},
                     "sync-type should be 'time-size' or 'time-size-crc32' or 'only-crc32', the default is  "
                     "'time-size':\n  time-size: zevcmd will sync a file when the modification time of the "
                     "destination     is early than source or the modification time is the same and the size is "
                     "differernt; \n  time-size-crc32: zevcmd will compare then modification time and size of     the "
                     "same name files as the time-size mode, but if the result of time-size mode is    need sync this "
                     "file,  zevcmd will compare the crc32 of this file;\n\tonly-crc32: zevcmd only compare the crc32 "
                     "of the same name files.\n*NOTE:* if zevcmd can't get the crc32 of objects from MOX, zevcmd will "
                     "away sync these objects (MOX don't store the crc32 of old objects which are uploaded to MOX "
                     "before 2018-01),  "},
        HelpTextCase{"cp_source_argument", {"mox", "cp"},
                     "source path, could be either local or MOX path. When source path, could be either local or MOX "
                     "path."},
        HelpTextCase{"configure_global_option", {},
                     "configure AK SK Region and Domain for zevcmd and will be written to CONF_PATH(the user's home "
                     "director by default"},
        HelpTextCase{"moxapi_storage_class_command", {"moxapi"},
                     "storage class configuration, should be STANDARD or STANDARD_IA or COLD."},
        HelpTextCase{"moxapi_misspelt_bucket_help", {"moxapi", "get-bucket-storage-class"},
                     "bucket you want to put bucket storege for."},
        HelpTextCase{"moxprobe_upload_command_in_chinese", {"moxprobe"}, "上传检测"},
        HelpTextCase{"moxprobe_download_command_in_chinese", {"moxprobe"},
                     "下载检测: 你可以通过-f 指定源文件地址，也可通过-b和-o组合指定源文件地址，但是‘-f’和‘ -b -o’ "
                     "不能同时使用。"},
        HelpTextCase{"moxprobe_upload_from_in_chinese", {"moxprobe", "upload"},
                     "指定你要上传的文件（非必需，如果您不指定，我们会随机生成大小为100MB的文件）"},
        HelpTextCase{"moxprobe_download_object_in_chinese", {"moxprobe", "download"},
                     "文件在bucket中保存的名称（非必需， 如果不指定，我们将使用本地文件的名称）."}),
    [](const ::testing::TestParamInfo<HelpTextCase>& info) { return std::string(info.param.name); });

TEST(ProbeEndpointHelp, NamesTheBuiltInHostsOfFourRegions) {
  // The endpoint help is checked at its start, in one table row for each of four regions and at
  // its end, and is then expected word for word in the moxprobe download usage.
  const std::string help = probeDownloadEndpointHelp();
  EXPECT_TRUE(help.starts_with("你可以指定endpoint（非必需，如果不指定，我们将根据bucket名字自动指定endpoint）.\n"
                               "\n"
                               "例:\n"
                               "1. 不带endpoint:\n"
                               "rirazo moxprobe download –a 123 –s 456 –b bucket-bj –o file1.txt –t "
                               "./tmp/example.txt\n"
                               "2. 指定endpoint为bj.mox.zevcloud.cn:\n"
                               "rirazo moxprobe download –a 123 –s 456 –b bucket-bj –o file1.txt –t "
                               "./tmp/example.txt -e bj.mox.zevcloud.cn\n"
                               "\n"
                               "说明：\n"
                               "endpoint 与你使用的bucket所在区域有关，区域与endpoint的对应关系为：\n"))
      << help;
  for (const char* row : {"| 北京  | bj.mox.zevcloud.cn   |\n", "| 苏州  | su.mox.zevcloud.cn   |\n",
                          "| 广州  | gz.mox.zevcloud.cn   |\n", "| 香港2 | hk02.mox.zevcloud.cn |\n"}) {
    EXPECT_NE(help.find(row), std::string::npos) << row << help;
  }
  EXPECT_TRUE(help.ends_with("|\n\n注意: \nendpoint不能带http或者https\n")) << help;

  Rirazo r;
  ExpectShown(r.UsageOf({"moxprobe", "download"}), help);
}

struct TypoCase {
  const char* name;
  std::vector<std::string> args;
  std::string hint;  // the line after the usage; empty when nothing is close
};

void PrintTo(const TypoCase& c, std::ostream* os) { *os << c.name; }

class Typos : public ::testing::TestWithParam<TypoCase> {};

// The error line and the usage stay as they are; the hint is one line after them.
TEST_P(Typos, NearestNameAfterTheUsage) {
  Rirazo r;
  Outcome o = r.Run(GetParam().args);
  ASSERT_FALSE(o.error.empty());
  r.app.PrintError(rz::Error::Message(o.error));
  // PrintError writes the error line and the usage of the last path parsed. The expected prefix is
  // rebuilt from those, so whatever follows it can only be the hint line.
  const std::string before = "rirazo: error: " + o.error + "\n" + r.app.Usage(r.app.last_path());
  ASSERT_TRUE(r.err.str().starts_with(before)) << r.err.str();
  // An empty hint means nothing at all follows the usage.
  EXPECT_EQ(r.err.str().substr(before.size()), GetParam().hint.empty() ? "" : GetParam().hint + "\n");
  // A failed parse runs no command.
  EXPECT_EQ(r.ran, "");
}

// The cases find names among sibling commands, an alias (make-bucket), a flag's other name
// (--summarize) and global flags. Words close to nothing, a short flag, a missing argument and a
// missing subcommand get no hint.
INSTANTIATE_TEST_SUITE_P(
    Lines, Typos,
    ::testing::Values(
        TypoCase{"family", {"moz", "ls"}, "Did you mean \"mox\"?"},
        TypoCase{"family_longer", {"moxprob", "upload"}, "Did you mean \"moxprobe\"?"},
        TypoCase{"mox_subcommand", {"mox", "lss"}, "Did you mean \"ls\"?"},
        TypoCase{"mox_subcommand_swapped", {"mox", "sycn", "a", "b"}, "Did you mean \"sync\"?"},
        TypoCase{"mox_alias", {"mox", "make-buckt", "b"}, "Did you mean \"make-bucket\"?"},
        TypoCase{"moxapi_subcommand", {"moxapi", "get-bucket-ac", "--bucket-name", "b"},
                 "Did you mean \"get-bucket-acl\"?"},
        TypoCase{"moxprobe_subcommand", {"moxprobe", "uplaod"}, "Did you mean \"upload\"?"},
        TypoCase{"help_command_word", {"help", "mox", "lss"}, "Did you mean \"ls\"?"},
        TypoCase{"ls_flag_nearest_by_its_other_name", {"mox", "ls", "--summarise"}, "Did you mean \"--summarize\"?"},
        TypoCase{"ls_flag", {"mox", "ls", "--sumerize"}, "Did you mean \"--summerize\"?"},
        TypoCase{"cp_flag", {"mox", "cp", "--recursiv", "a", "b"}, "Did you mean \"--recursive\"?"},
        TypoCase{"sync_flag_with_value", {"mox", "sync", "--exlude=x", "a", "b"}, "Did you mean \"--exclude\"?"},
        TypoCase{"sync_flag_far_from_its_neighbours", {"mox", "sync", "--storage-clas", "COLD", "a", "b"},
                 "Did you mean \"--storage-class\"?"},
        TypoCase{"global_flag", {"mox", "ls", "--debg"}, "Did you mean \"--debug\"?"},
        TypoCase{"unknown_subcommand", {"mox", "upload"}, ""},
        TypoCase{"unknown_flag", {"mox", "ls", "--colour"}, ""},
        TypoCase{"short_flag", {"mox", "ls", "-x"}, ""},
        TypoCase{"missing_argument", {"mox", "cp", "a"}, ""},
        TypoCase{"no_subcommand", {"mox"}, ""}),
    [](const ::testing::TestParamInfo<TypoCase>& info) { return std::string(info.param.name); });

// The other spelling works without being shown.
TEST(Usage, LsHelpKeepsItsSpelling) {
  Rirazo r;
  const std::string usage = r.UsageOf({"mox", "ls"});
  // Only the listed spelling appears in usage; the other one, which a Typos case suggests, is
  // absent.
  EXPECT_NE(usage.find("  -s, --summerize"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("summarize"), std::string::npos) << usage;
}

TEST(Usage, LeafUsageLine) {
  Rirazo r;
  // A leaf's usage line writes its flags as [<flags>] and its arguments in capitals, followed by
  // its description after a blank line; a required flag is written out with its value. The
  // top-level usage instead shows <command> [<args> ...] and the tool's description.
  EXPECT_TRUE(r.UsageOf({"mox", "cp"}).starts_with("usage: rirazo mox cp [<flags>] <SRC> <DST>\n\n"
                                                   "copy objects among local and MOX.\n\n"));
  EXPECT_TRUE(r.UsageOf({"moxprobe", "upload"}).starts_with("usage: rirazo moxprobe upload --bucket=BUCKET [<flags>]\n"));
  EXPECT_TRUE(r.UsageOf({}).starts_with("usage: rirazo [<flags>] <command> [<args> ...]\n\nZEV Command Line Interface\n"));
}

TEST(ManPage, SectionsInOrderAroundTheCommandReference) {
  Rirazo r;
  const std::string page = r.app.ManPage();
  // Each header is searched from the previous one's position, so a section out of order fails.
  size_t at = 0;
  for (const std::string section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES", "ENVIRONMENT",
                                    "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    const size_t next = page.find(".SH \"" + section + "\"\n", at);
    ASSERT_NE(next, std::string::npos) << section << "\n" << page;
    at = next;
  }
  // Body fragments are in roff form, where \- is a hyphen and \fB...\fR sets bold. They cover the
  // command reference, file paths under the configuration folder and the see-also list.
  for (const std::string text : {".B rirazo\nmox <command> [<args> ...]\n", ".SS \"mox cp [<flags>] <SRC> <DST>\"\n",
                                  ".I ~/.go\\-zevcli/config\n", ".I ~/.go\\-zevcli/credentials\n",
                                  ".I ~/.go\\-zevcli/bucket_endpoint_cache\n",
                                  ".I ~/.go\\-zevcli/multiupload_infos/ak/\n", "Domain \\fBbj.mox.zevcloud.cn\\fR",
                                  ".BR mox\\-emulator (1),\n"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace rz::commands::test
