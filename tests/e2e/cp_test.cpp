// cp as a user runs it against the emulator: where files and objects land in
// each direction, every refusal with its exact output, per-item failures in a
// batch, the overwrite question, and keys that would escape the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "e2e/rirazo_env.h"
#include "service/errors.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;

// What the abnormal-exit routine prints for a message and a command code.
std::string ErrorOut(const std::string& message, const std::string& code) {
  // Builds the exact standard output of a refused command: a blank line, "Error: " with the
  // message, an optional hint line, then one more blank line. For example, ErrorOut("x", "") gives
  // "\nError: x\n\n", with no hint line at all.
  std::string out = "\nError: " + message + "\n";
  if (!code.empty()) {
    // A hint line is added only when a code is given and the service's suggestion lookup returns
    // non-empty text for it. Rows with an empty code therefore expect no hint line. The "提示: "
    // prefix is compared byte for byte.
    if (std::string s = service::getCliSuggetions(code, Error()); !s.empty()) out += "提示: " + s + "\n";
  }
  return out + "\n";
}

void Write(const std::string& path, const std::string& content) {
  // Creates the parent folders before writing, so tests can name nested paths such as "d/s/f2"
  // without building the tree first.
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, content);
}

// d/f1 and d/s/f2 in the home folder; bucket bkt (and abc with the same tree under x/).
class CpNames : public ::testing::Test {
 protected:
  // The local tree d/f1, d/s/f2 mirrors the objects abc:x/f1, x/s/f2, so upload and download rows
  // expect the same relative layout. Bucket bkt starts empty and serves as the copy and upload
  // target.
  void SetUp() override {
    Write(env.Path("d/f1"), "one");
    Write(env.Path("d/s/f2"), "two");
    env.MakeBucket("bkt");
    env.MakeBucket("abc");
    env.PutObject("abc", "x/f1", "one");
    env.PutObject("abc", "x/s/f2", "two");
  }
  // gtest builds a new fixture object for each test, so every test and every table row gets its
  // own fresh RirazoEnv.
  RirazoEnv env;
};

struct NameCase {
  std::string name;
  // The command line without the program name; the emulator prefix "mox" comes first.
  std::vector<std::string> args;
  // Lines before the count line; "@" stands for the home folder.
  std::string lines;
  // The final summary line, kept apart so a row states its count separately from the per-item
  // lines.
  std::string countLine;
  // Where the copies must be: "b:key" for objects, "@/path" for local files.
  std::vector<std::pair<std::string, std::string>> expect;  // (place, content)
};

// gtest picks up this overload when it prints a parameter, so a failing row is shown by its name
// instead of a dump of every field.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Replaces each '@' with the home folder and copies every other character unchanged. With home
// "/h", "@/d/f1" becomes "/h/d/f1". There is no escape, so expected text cannot hold a literal
// '@'.
std::string Expand(const std::string& text, const std::string& home) {
  std::string out;
  for (char ch : text) {
    if (ch == '@') {
      out += home;
    } else {
      out += ch;
    }
  }
  return out;
}

// Joins the CpNames fixture to the parameter interface, so every table row runs on the prepared
// trees.
class CpNameTable : public CpNames, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CpNameTable, PutsEachItemWhereItsNameSays) {
  const NameCase& c = GetParam();
  // Only "e" exists beforehand, for the rows that download into an existing folder. Rows that
  // target n/m/, p/q.txt or g/ rely on the command creating those paths itself.
  fs::create_directories(env.Path("e"));
  auto r = env.Run(c.args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Standard output must match exactly: the per-item lines with the home folder expanded, then the
  // count line. Standard error must stay empty.
  EXPECT_EQ(r.out, Expand(c.lines, env.home()) + c.countLine);
  EXPECT_EQ(r.err, "");
  for (const auto& [place, content] : c.expect) {
    // "@" places are local files. Any other place is "bucket:key", split at the first colon, so
    // only the bucket name must be free of colons.
    if (place.starts_with("@")) {
      EXPECT_EQ(ReadFile(Expand(place, env.home())), content) << place;
    } else {
      const auto colon = place.find(':');
      EXPECT_EQ(env.GetObject(place.substr(0, colon), place.substr(colon + 1)), content) << place;
    }
  }
}

// The rows pin these rules. A destination ending in "/" gets the source's base name appended. A
// destination without "/" names a single object or file. With -r, "mox:/bkt/x" is still treated as
// the prefix x/. A prefix download strips its prefix (e/f1), while a bucket-root download keeps
// the whole key (g/x/f1).
INSTANTIATE_TEST_SUITE_P(
    Directions, CpNameTable,
    ::testing::Values(
        NameCase{"upload_file_to_bucket_root", {"mox", "cp", "d/f1", "mox:/bkt/"}, "Upload: @/d/f1 to mox:/bkt/f1\n",
                 "[1] objects uploaded.\n", {{"bkt:f1", "one"}}},
        NameCase{"upload_file_to_prefix", {"mox", "cp", "d/f1", "mox:/bkt/x/"}, "Upload: @/d/f1 to mox:/bkt/x/f1\n",
                 "[1] objects uploaded.\n", {{"bkt:x/f1", "one"}}},
        NameCase{"upload_file_to_object_name", {"mox", "cp", "d/f1", "mox:/bkt/y"}, "Upload: @/d/f1 to mox:/bkt/y\n",
                 "[1] objects uploaded.\n", {{"bkt:y", "one"}}},
        NameCase{"upload_folder_to_prefix_without_slash", {"mox", "cp", "-r", "d", "mox:/bkt/x"},
                 "Upload: @/d/f1 to mox:/bkt/x/f1\nUpload: @/d/s/f2 to mox:/bkt/x/s/f2\n", "[2] objects uploaded.\n",
                 {{"bkt:x/f1", "one"}, {"bkt:x/s/f2", "two"}}},
        NameCase{"upload_folder_to_bucket_root", {"mox", "cp", "-r", "d", "mox:/bkt/"},
                 "Upload: @/d/f1 to mox:/bkt/f1\nUpload: @/d/s/f2 to mox:/bkt/s/f2\n", "[2] objects uploaded.\n",
                 {{"bkt:f1", "one"}, {"bkt:s/f2", "two"}}},
        NameCase{"upload_file_with_recursive", {"mox", "cp", "-r", "d/s/f2", "mox:/bkt/z/"},
                 "Upload: @/d/s/f2 to mox:/bkt/z/f2\n", "[1] objects uploaded.\n", {{"bkt:z/f2", "two"}}},
        NameCase{"download_object_into_folder", {"mox", "cp", "mox:/abc/x/f1", "e"},
                 "Download: mox:/abc/x/f1 to @/e/f1\n", "[1] objects downloaded.\n", {{"@/e/f1", "one"}}},
        NameCase{"download_object_to_new_folder_with_separator", {"mox", "cp", "mox:/abc/x/s/f2", "n/m/"},
                 "Download: mox:/abc/x/s/f2 to @/n/m/f2\n", "[1] objects downloaded.\n", {{"@/n/m/f2", "two"}}},
        NameCase{"download_object_to_file_name", {"mox", "cp", "mox:/abc/x/f1", "p/q.txt"},
                 "Download: mox:/abc/x/f1 to @/p/q.txt\n", "[1] objects downloaded.\n", {{"@/p/q.txt", "one"}}},
        NameCase{"download_prefix_into_folder", {"mox", "cp", "-r", "mox:/abc/x/", "e"},
                 "Download: mox:/abc/x/f1 to @/e/f1\nDownload: mox:/abc/x/s/f2 to @/e/s/f2\n",
                 "[2] objects downloaded.\n", {{"@/e/f1", "one"}, {"@/e/s/f2", "two"}}},
        NameCase{"download_bucket_root", {"mox", "cp", "-r", "mox:/abc", "g/"},
                 "Download: mox:/abc/x/f1 to @/g/x/f1\nDownload: mox:/abc/x/s/f2 to @/g/x/s/f2\n",
                 "[2] objects downloaded.\n", {{"@/g/x/f1", "one"}, {"@/g/x/s/f2", "two"}}},
        NameCase{"copy_object_to_bucket_root", {"mox", "cp", "mox:/abc/x/f1", "mox:/bkt/"},
                 "Copy: mox:/abc/x/f1 to mox:/bkt/f1\n", "[1] objects remote copied.\n", {{"bkt:f1", "one"}}},
        NameCase{"copy_object_to_prefix", {"mox", "cp", "mox:/abc/x/f1", "mox:/bkt/n/"},
                 "Copy: mox:/abc/x/f1 to mox:/bkt/n/f1\n", "[1] objects remote copied.\n", {{"bkt:n/f1", "one"}}},
        NameCase{"copy_object_to_object_name", {"mox", "cp", "mox:/abc/x/f1", "mox:/bkt/k"},
                 "Copy: mox:/abc/x/f1 to mox:/bkt/k\n", "[1] objects remote copied.\n", {{"bkt:k", "one"}}},
        NameCase{"copy_prefix_to_prefix", {"mox", "cp", "-r", "mox:/abc/x/", "mox:/bkt/n/"},
                 "Copy: mox:/abc/x/f1 to mox:/bkt/n/f1\nCopy: mox:/abc/x/s/f2 to mox:/bkt/n/s/f2\n",
                 "[2] objects remote copied.\n", {{"bkt:n/f1", "one"}, {"bkt:n/s/f2", "two"}}},
        NameCase{"copy_bucket_root", {"mox", "cp", "-r", "mox:/abc", "mox:/bkt/"},
                 "Copy: mox:/abc/x/f1 to mox:/bkt/x/f1\nCopy: mox:/abc/x/s/f2 to mox:/bkt/x/s/f2\n",
                 "[2] objects remote copied.\n", {{"bkt:x/f1", "one"}, {"bkt:x/s/f2", "two"}}}),
    [](const auto& info) { return info.param.name; });

// A prefix named without its trailing "/" is taken for one object of that name.
TEST_F(CpNames, PrefixWithoutSlashIsAMissingObject) {
  // Even though objects under x/ exist, "mox:/abc/x" without a slash is looked up as one object
  // and reported missing. The check below makes sure nothing was created at e/x.
  auto r = env.Run({"mox", "cp", "-r", "mox:/abc/x", "e/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\nError: Object don't exist!\n")) << r.out;
  EXPECT_FALSE(fs::exists(env.Path("e/x")));

  // The remote copy follows the same rule and leaves no n/x object behind.
  r = env.Run({"mox", "cp", "-r", "mox:/abc/x", "mox:/bkt/n/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\nError: Object don't exist!\n")) << r.out;
  EXPECT_FALSE(env.HasObject("bkt", "n/x"));
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
  std::string name;
  std::vector<std::string> args;
  // Expanded with Expand before the comparison, so messages that quote a local path can use "@".
  std::string message;  // "@" is the home folder
  // An empty code means ErrorOut expects no hint line.
  std::string code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CpRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CpRefusals, EndWithTheCodesSuggestion) {
  const RefusalCase& c = GetParam();
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "k", "v");
  Write(env.Path("d/f"), "x");
  Write(env.Path("file"), "x");
  // Clearing the log here leaves only the refused command's own requests for the loop below.
  env.ClearLog();
  auto r = env.Run(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ErrorOut(Expand(c.message, env.home()), c.code));
  EXPECT_EQ(r.err, "");
  // A refusal may probe the service with HEAD or GET, but any other method means something was
  // written before the command refused.
  for (const auto& e : env.Log()) {
    EXPECT_TRUE(e.method == "HEAD" || e.method == "GET") << "a refused cp wrote: " << e.method << " " << e.path;
  }
}

// Messages are compared exactly, spelling and spacing included; "Bucket name should not be empty "
// keeps its trailing space. "/proc" stands in for a folder the test user cannot write to.
INSTANTIATE_TEST_SUITE_P(
    Validation, CpRefusals,
    ::testing::Values(
        RefusalCase{"local_to_local", {"mox", "cp", "d/f", "x"},
                    "You can use cp/copy to copy files between local file system.", ""},
        RefusalCase{"remote_bad_storage_class", {"mox", "cp", "mox:/bkt/k", "mox:/bkt/k2", "--storage-class", "hot"},
                    "don't support storage-class hot", "moxcliUnsupportStorageClass"},
        RefusalCase{"remote_no_source_bucket", {"mox", "cp", "mox:/", "mox:/bkt/"}, "Please check source bucket name",
                    "moxcliSrcBucketIsEmpty"},
        RefusalCase{"remote_no_destination_bucket", {"mox", "cp", "mox:/bkt/k", "mox:/"},
                    "Please check destination bucket name", "moxcliDstBucketIsEmpty"},
        RefusalCase{"remote_missing_source_bucket", {"mox", "cp", "mox:/nob/k", "mox:/bkt/"},
                    "source bucket nob don't exist!", "moxcliSrcBucketNotExist"},
        RefusalCase{"remote_missing_destination_bucket", {"mox", "cp", "mox:/bkt/k", "mox:/nob/"},
                    "destination bucket nob don't exist!", "moxcliDstBucketNotExist"},
        RefusalCase{"remote_prefix_to_object_name", {"mox", "cp", "-r", "mox:/bkt/p/", "mox:/bkt/q"},
                    "Can not copy 'bkt/p/' to anobject 'q'", "moxcliBathcCopyDstObjectEnd"},
        RefusalCase{"remote_prefix_without_recursive", {"mox", "cp", "mox:/bkt/p/", "mox:/bkt/q/"},
                    "Please use -r to copy folder between mox", "moxcliBathcCopySrcObjectEnd"},
        RefusalCase{"download_no_bucket", {"mox", "cp", "mox:/", "e"}, "Please check source bucket name",
                    "moxcliSrcBucketIsEmpty"},
        RefusalCase{"download_missing_bucket", {"mox", "cp", "mox:/nob/k", "e"}, "bucekt nob don't exist!",
                    "moxcliSrcBucketNotExist"},
        RefusalCase{"download_to_unwritable_folder", {"mox", "cp", "mox:/bkt/k", "/proc"},
                    "Directory /proc is not writable!", "moxcliDirIsNotWritable"},
        RefusalCase{"download_prefix_to_file", {"mox", "cp", "-r", "mox:/bkt/", "file"},
                    "Can not download filesto a file file", "moxcliCantDownloadFilesToFile"},
        RefusalCase{"download_prefix_without_recursive", {"mox", "cp", "mox:/bkt/p/", "e"},
                    "Please use -r to download objects", "moxcliBatchDownlaodSrcObjectEnd"},
        RefusalCase{"upload_no_bucket", {"mox", "cp", "d/f", "mox:/"}, "Bucket name should not be empty ",
                    "moxcliDstBucketIsEmpty"},
        RefusalCase{"upload_bad_storage_class", {"mox", "cp", "d/f", "mox:/bkt/", "--storage-class", "GLACIER"},
                    "don't support storage-class GLACIER", "moxcliUnsupportStorageClass"},
        RefusalCase{"upload_stream_without_key", {"mox", "cp", "-", "mox:/bkt"}, "Object key can not be empty!",
                    "moxcliDstObjectKeyIsEmpty"},
        RefusalCase{"upload_stream_to_prefix", {"mox", "cp", "-", "mox:/bkt/p/"}, "Can not upload stream to path",
                    "moxcliUploadStreamToDir"},
        RefusalCase{"upload_stream_missing_bucket", {"mox", "cp", "-", "mox:/nob/k"}, "bucekt nob don't exist!",
                    "moxcliDstBucketNotExist"},
        RefusalCase{"stream_to_stream", {"mox", "cp", "-", "-"},
                    "You can use cp/copy to copy files between local file system.", ""},
        RefusalCase{"upload_missing_source", {"mox", "cp", "nothere", "mox:/bkt/"},
                    "Source path nothere does not exist!", "ClientPathNotExist"},
        RefusalCase{"upload_missing_bucket", {"mox", "cp", "d/f", "mox:/nob/"}, "bucekt nob don't exist!",
                    "moxcliDstBucketNotExist"},
        RefusalCase{"upload_folder_without_recursive", {"mox", "cp", "d", "mox:/bkt/"}, "Cannot upload directory d.",
                    "moxcliUploadSrcCanntBeDir"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- storage class

TEST(CpStorageClass, LowerCaseIsSentInUpperCase) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  Write(env.Path("f"), "data");
  // The class is given in lower case; the check below expects the stored class in upper case.
  auto r = env.Run({"mox", "cp", "f", "mox:/bkt/k", "--storage-class", "cold"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The service refuses any spelling but the upper-case one.
  EXPECT_EQ(env.StorageClassOf("bkt", "k"), "COLD");

  // The remote copy path converts the class in the same way, including an underscore name.
  r = env.Run({"mox", "cp", "mox:/bkt/k", "mox:/bkt/k2", "--storage-class", "standard_ia"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(env.StorageClassOf("bkt", "k2"), "STANDARD_IA");
}

TEST(CpStorageClass, SelfCopyIsSkippedUnlessTheClassChanges) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "k", "v");
  // Copying an object onto itself with its current class only prints a skip line. The count is [0]
  // and the status is 1.
  auto r = env.Run({"mox", "cp", "mox:/bkt/k", "mox:/bkt/k", "--storage-class", "STANDARD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can not cover object with same object, skip: k\n[0] objects remote copied.\n");
  EXPECT_EQ(env.StorageClassOf("bkt", "k"), "STANDARD");

  r = env.Run({"mox", "cp", "mox:/bkt/k", "mox:/bkt/k", "--storage-class", "COLD"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Copy: mox:/bkt/k to mox:/bkt/k\n[1] objects remote copied.\n");
  EXPECT_EQ(env.StorageClassOf("bkt", "k"), "COLD");
  EXPECT_EQ(env.GetObject("bkt", "k"), "v");
}

// ---------------------------------------------------------------- per-item failures

class CpBatchFailure : public ::testing::Test {
 protected:
  // Three objects under p/ give a failing middle item between two that succeed. The bucket cde is
  // the empty destination for the copy and upload tests.
  void SetUp() override {
    env.MakeBucket("bkt");
    env.MakeBucket("cde");
    env.PutObject("bkt", "p/1", "one");
    env.PutObject("bkt", "p/2", "two");
    env.PutObject("bkt", "p/3", "three");
  }
  RirazoEnv env;
};

TEST_F(CpBatchFailure, DownloadGoesOnAndEndsWithStatusOne) {
  // The fault answers GET requests in bkt for keys starting with "p/2" with a 403. Its message
  // "no" ends the failure line.
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"p/2","action":"error","status":403,)"
               R"("code":"AccessDenied","message":"no"})");
  auto r = env.Run({"mox", "cp", "-r", "mox:/bkt/p/", "out"});
  EXPECT_EQ(r.status, 1);
  const std::string out = env.Path("out");
  // Items run in key order 1, 2, 3. The failure is reported in place, the batch carries on, and
  // the count line counts only the two successes.
  EXPECT_EQ(r.out, "Download: mox:/bkt/p/1 to " + out + "/1\nError occurs when download object mox:/bkt/p/2: no\n" +
                       "Download: mox:/bkt/p/3 to " + out + "/3\n[2] objects downloaded.\n");
  EXPECT_EQ(ReadFile(out + "/3"), "three");
  // A failed download leaves no partial file behind.
  EXPECT_FALSE(fs::exists(out + "/2"));

  // Quiet keeps the failure line and nothing else.
  r = env.Run({"mox", "cp", "-r", "--quiet", "mox:/bkt/p/", "out2"});
  // Under --quiet the success lines and the count line go away, but the status is still 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error occurs when download object mox:/bkt/p/2: no\n");
}

TEST_F(CpBatchFailure, RemoteCopyGoesOnAndEndsWithStatusOne) {
  // The fault targets PUT on the destination key q/2, because the remote copy writes the
  // destination with a PUT.
  env.AddFault(R"({"method":"PUT","bucket":"cde","keyPrefix":"q/2","action":"error","status":403,)"
               R"("code":"AccessDenied","message":"no"})");
  auto r = env.Run({"mox", "cp", "-r", "mox:/bkt/p/", "mox:/cde/q/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Copy: mox:/bkt/p/1 to mox:/cde/q/1\nError occurs when copy object mox:/bkt/p/2: no\n"
                   "Copy: mox:/bkt/p/3 to mox:/cde/q/3\n[2] objects remote copied.\n");
  // The item after the failure is still copied.
  EXPECT_TRUE(env.HasObject("cde", "q/3"));
  r = env.Run({"mox", "cp", "-r", "--quiet", "mox:/bkt/p/", "mox:/cde/q/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error occurs when copy object mox:/bkt/p/2: no\n");
}

TEST_F(CpBatchFailure, UploadFailuresAreQuietUnderQuiet) {
  Write(env.Path("d/1"), "one");
  Write(env.Path("d/2"), "two");
  env.AddFault(R"({"method":"PUT","bucket":"cde","keyPrefix":"u/1","action":"error","status":403,)"
               R"("code":"AccessDenied","message":"no"})");
  auto r = env.Run({"mox", "cp", "-r", "d", "mox:/cde/u/"});
  EXPECT_EQ(r.status, 1);
  const std::string d = env.Path("d");
  // Upload failures use a different line format that quotes a request id. That id changes from run
  // to run, so it is replaced with "ID" before the exact comparison.
  EXPECT_EQ(std::regex_replace(r.out, std::regex("RequestId: [^\\]]*"), "RequestId: ID"),
            "Failed Upload: " + d + "/1 to mox:/cde/u/1. Receive error: [Code: AccessDenied; Message: no; " +
                "RequestId: ID]\nUpload: " + d + "/2 to mox:/cde/u/2\n[1] objects uploaded.\n");
  r = env.Run({"mox", "cp", "-r", "--quiet", "d", "mox:/cde/u/"});
  EXPECT_EQ(r.status, 1);
  // Unlike downloads and copies, a failed upload prints nothing under --quiet; only the status of
  // 1 shows the failure.
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------- overwrite question

TEST(CpOverwrite, AskedOnceAndAnsweredOnStdinOrByYes) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "k", "new");
  Write(env.Path("t"), "old");
  const std::string target = env.Path("t");

  // The prompt has no newline of its own, so the refusal text from ErrorOut follows it on the same
  // output. Answering "n" leaves the file as it was.
  auto r = env.Run({"mox", "cp", "mox:/bkt/k", "t"}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Will you cover the existing file " + target + "? (Y/N)" +
                       ErrorOut("Download abort for existing file.", ""));
  EXPECT_EQ(ReadFile(target), "old");

  // Answering "y" prints the download line right after the prompt and overwrites the file.
  r = env.Run({"mox", "cp", "mox:/bkt/k", "t"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Will you cover the existing file " + target + "? (Y/N)Download: mox:/bkt/k to " + target +
                       "\n[1] objects downloaded.\n");
  EXPECT_EQ(ReadFile(target), "new");

  Write(target, "old");
  // With -y no question is asked and no input is needed.
  r = env.Run({"mox", "cp", "-y", "mox:/bkt/k", "t"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Download: mox:/bkt/k to " + target + "\n[1] objects downloaded.\n");
  EXPECT_EQ(ReadFile(target), "new");
}

TEST(CpOverwrite, AFileNamedWithATrailingSeparatorIsRefused) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "k", "v");
  Write(env.Path("t"), "old");
  // "t/" names a folder, but t is an existing file. The command refuses even with -y and leaves
  // the file untouched.
  auto r = env.Run({"mox", "cp", "-y", "mox:/bkt/k", "t/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ErrorOut("Can't download file, because file " + env.Path("t") + " exists", ""));
  EXPECT_EQ(ReadFile(env.Path("t")), "old");
}

// ---------------------------------------------------------------- keys that lead outside

TEST(CpUnsafeKeys, RecursiveDownloadStaysInsideTheFolder) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  // "p/../evil" becomes the relative key "../evil", which climbs out. "p//abs" becomes the
  // absolute "/abs". "p/a/../../b" climbs out after first descending. The other two keys are
  // ordinary.
  for (const std::string key : {"p/../evil", "p//abs", "p/a/../../b", "p/ok", "p/sub/fine"}) {
    env.PutObject("bkt", key, "x:" + key);
  }
  fs::create_directories(env.Path("jail/dst"));
  // The destination sits one level inside jail, so a key that climbs one level would land in jail
  // and be caught by the walk below.
  auto r = env.Run({"mox", "cp", "-r", "mox:/bkt/p/", "jail/dst"});
  EXPECT_EQ(r.status, 1);
  const std::string dst = env.Path("jail/dst");
  // Each refused key is quoted relative to the prefix, with the destination as typed (jail/dst)
  // rather than expanded. Only the two ordinary keys count toward [2].
  EXPECT_EQ(r.out,
            "Error occurs when download object mox:/bkt/p/../evil: object key ../evil would lead outside jail/dst\n"
            "Error occurs when download object mox:/bkt/p//abs: object key /abs would lead outside jail/dst\n"
            "Error occurs when download object mox:/bkt/p/a/../../b: object key a/../../b would lead outside "
            "jail/dst\n"
            "Download: mox:/bkt/p/ok to " + dst + "/ok\nDownload: mox:/bkt/p/sub/fine to " + dst + "/sub/fine\n"
            "[2] objects downloaded.\n");
  // Nothing landed anywhere but in the folder.
  std::vector<std::string> found;
  // Collects every regular file under jail, relative to jail, so a stray file anywhere in it shows
  // up.
  for (const auto& e : fs::recursive_directory_iterator(env.Path("jail"))) {
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), env.Path("jail")).string());
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"dst/ok", "dst/sub/fine"}));
  // These two paths are other places the climbing keys could have reached.
  EXPECT_FALSE(fs::exists(env.Path("evil")));
  EXPECT_FALSE(fs::exists(env.Path("jail/b")));
}

TEST(CpUnsafeKeys, SingleDownloadNeverLeavesTheNamedFolder) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  // A key ending in ".." would resolve to the named folder itself. A single download refuses it by
  // name before writing anything.
  env.PutObject("bkt", "a/..", "x");
  fs::create_directories(env.Path("e"));
  auto r = env.Run({"mox", "cp", "mox:/bkt/a/..", "e"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\nError: Object name error a/..\n")) << r.out;
}

}  // namespace
}  // namespace rz::test

namespace rz::test {
namespace {

// A real tree with awkward names and links goes up and comes back unchanged;
// a folder link that leads back into the tree is walked once and reported.
TEST(CpRoundTrip, TreeWithAwkwardNamesAndLinks) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  const std::string src = env.Path("src");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a b/c d.txt", "spaces"},      {"per%cent", "%"},          {"hash#tag", "#"},
      {"what?", "?"},                 {"plus+sign", "+"},         {"ünï/cödé 名字.txt", "utf-8"},
      {"empty", ""},                  {"deep/er/and/deeper/f", "deep"},
      {"a-b", "dash before the folder"}, {"a/x", "inside a"},     {"target.txt", "linked"}};
  for (const auto& [name, content] : files) Write(src + "/" + name, content);
  fs::create_directories(src + "/emptydir");
  // A link to a file. It is expected to come back as an ordinary file holding "linked".
  fs::create_symlink("target.txt", src + "/flink");
  // deep/loop points to "..", which is src itself, so following it would walk the tree again.
  fs::create_symlink("..", src + "/deep/loop");
  Write(env.Path("elsewhere/o.txt"), "outside");
  // A folder link that leads outside the tree. Its content is expected to be uploaded under
  // dlink/.
  fs::create_symlink(env.Path("elsewhere"), src + "/dlink");

  auto up = env.Run({"mox", "cp", "-r", "src", "mox:/bkt/t/"});
  // The loop alone makes the run end with status 1.
  EXPECT_EQ(up.status, 1) << up.out;
  // The loop is reported once, everything else went up.
  EXPECT_EQ(std::count(up.out.begin(), up.out.end(), '\n'), static_cast<long>(files.size() + 4)) << up.out;
  EXPECT_NE(up.out.find("Failed Upload: " + src + "/deep/loop"), std::string::npos) << up.out;
  // The count is the files plus the two reached through links: 11 + 2 = 13.
  EXPECT_TRUE(up.out.ends_with("[" + std::to_string(files.size() + 2) + "] objects uploaded.\n")) << up.out;

  auto down = env.Run({"mox", "cp", "-r", "mox:/bkt/t/", "back"});
  EXPECT_EQ(down.status, 0) << down.out;

  // What came back: every file, the file link as a file, the outside folder
  // through its link; no loop, no empty folder (objects have no folders).
  const std::string expected = env.Path("expected");
  // The expected tree has no emptydir and no loop, so diff also fails if either of them came back.
  for (const auto& [name, content] : files) Write(expected + "/" + name, content);
  Write(expected + "/flink", "linked");
  Write(expected + "/dlink/o.txt", "outside");
  // diff -r exits with 0 only when both trees hold the same names and the same contents.
  auto diff = rz::test::Run("/usr/bin/diff", {"-r", expected, env.Path("back")});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

}  // namespace
}  // namespace rz::test
