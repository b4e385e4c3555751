/*
 * Table-driven tests pin down how MOX paths are read and compared. They cover the lenient
 * bucket/key split, which drops blank segments and outer white space, and the exact split, which
 * refuses any path whose lenient reading differs from what was typed. They also cover the
 * leading-slash check, the scheme test, conversion between MOX and OS separators, object names,
 * the same-object and overlapping-prefix rules, and storage-class names. Each table is walked in a
 * loop, and every expectation streams its input so a failure names the case.
 */
#include "service/mox_path.h"

#include <gtest/gtest.h>

#include <optional>

#include "util/fs.h"

namespace rz::service {

// Defined in MoxBucketKey's own namespace, outside the anonymous one, so gtest finds it by
// argument-dependent lookup and a failed EXPECT_EQ prints bucket and key as text.
void PrintTo(const MoxBucketKey& value, std::ostream* out) {
  *out << "{bucket '" << value.bucket << "', key '" << value.key << "'}";
}

namespace {

TEST(MoxPathTest, SplitBucketAndKey) {
  struct Case {
    std::string path;
    MoxBucketKey want;
  };
  const Case cases[] = {
      {"", {"", ""}},
      {"mox:/", {"", ""}},
      {"mox://", {"", ""}},
      {"mox:/b", {"b", ""}},
      {"mox:/b/", {"b", ""}},
      {"mox://b", {"b", ""}},
      {"mox://b/k", {"b", "k"}},
      {"mox:///b/k", {"b", "k"}},
      {"mox:/b//dir///x", {"b", "dir/x"}},
      {"mox:/b/dir/", {"b", "dir/"}},
      {"mox:/b/dir//", {"b", "dir/"}},
      {"b/dir/x", {"b", "dir/x"}},
      {"bucket", {"bucket", ""}},
      {"mox:/b/ /x", {"b", "x"}},
      {"mox:/b/a b/", {"b", "a b/"}},
      {"  mox:/b/k", {"mox:", "b/k"}},  // the scheme is only recognised at the very start
      {"mox:/ b / k ", {"b ", " k"}},  // outer white space goes, inner segments stay as typed
      {"mox:/b/k/ ", {"b", "k/"}},
      {"mox:/ / ", {"", ""}},
      {"MOX:/b/k", {"MOX:", "b/k"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitMoxBucketKey(c.path), c.want) << "path: '" << c.path << "'";
}

// Where a path names what is deleted or written, it must be read as written:
// a dropped blank segment or end would name another, often wider, set.
TEST(MoxPathTest, ExactSplitRefusesWhatWouldNameAnotherSet) {
  struct Case {
    std::string path;
    std::optional<MoxBucketKey> want;  // none: refused
  };
  // Accepted paths split as the lenient form would, and repeated trailing slashes still collapse
  // to one. A path is refused for white space at either end after the scheme, a blank segment, or
  // an empty segment inside the path, such as a doubled slash or a third slash after the scheme.
  // White space inside a name, as in " photos", is kept.
  const Case cases[] = {
      {"mox:/b", MoxBucketKey{"b", ""}},
      {"mox:/b/", MoxBucketKey{"b", ""}},
      {"mox:/b//", MoxBucketKey{"b", ""}},
      {"mox://b/k", MoxBucketKey{"b", "k"}},
      {"mox:/b/dir/", MoxBucketKey{"b", "dir/"}},
      {"mox:/b/dir//", MoxBucketKey{"b", "dir/"}},
      {"mox:/b/a b/", MoxBucketKey{"b", "a b/"}},
      {"b/dir/x", MoxBucketKey{"b", "dir/x"}},
      {"mox:/", MoxBucketKey{"", ""}},  // no bucket: the caller's own refusal
      {"", MoxBucketKey{"", ""}},
      {"mox:/b/ /", std::nullopt},  // the folder " ", not the whole bucket
      {"mox:/b/ ", std::nullopt},
      {"mox:/b/dir/ /", std::nullopt},
      {"mox:/b/photos ", std::nullopt},  // not the wider prefix "photos"
      {"mox:/b/ photos", MoxBucketKey{"b", " photos"}},  // inner white space is part of the name
      {"mox:/b/ /x", std::nullopt},
      {"mox:/b//dir///x", std::nullopt},
      {"mox:///b/k", std::nullopt},
      {"mox:/ b/k", std::nullopt},
      {"mox:/b/k/ ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitMoxBucketKeyExactly(c.path), c.want) << "path: '" << c.path << "'";
  }
  // The message quotes the lenient reading, here "mox:/b/", so the user sees which wider set the
  // path would have named.
  const Failure refused = inexactMoxPathFailure("mox:/b/ /");
  EXPECT_EQ(refused.code, moxcliMoxPathIsInvalid);
  EXPECT_EQ(refused.err.text(),
            "MOX path \"mox:/b/ /\" has white space at an end or an empty or blank segment: it would be read as "
            "mox:/b/, which is not the name given; nothing is done");
}

// Only a first character of '/' is refused. An empty path, a bare "b/k", a leading space before
// the slash and a drive path all pass, and are left to later checks.
TEST(MoxPathTest, CheckRefusesOnlyPathsStartingWithSlash) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {{"", true},         {"mox:/", true},   {"mox://b/k", true}, {"mox:/b", true},
                        {"b", true},        {"b/k", true},     {"/b", false},       {"/", false},
                        {"//b/k", false},   {" /b", true},     {"C:\\b", true}};
  for (const auto& c : cases) {
    auto checked = checkMoxPath(c.path);
    EXPECT_EQ(checked.has_value(), c.ok) << c.path;
    if (!checked) {
      EXPECT_EQ(checked.error().code, moxcliMoxPathIsInvalid) << c.path;
      EXPECT_EQ(checked.error().err.text(),
                "Invaild MOX path: " + c.path + ", MOX path must start with mox:/ or mox://");
    }
  }
  // The path is copied into the message verbatim, "%s" included, so it is not treated as a format
  // string.
  EXPECT_EQ(checkMoxPath("/100%s").error().err.text(),
            "Invaild MOX path: /100%s, MOX path must start with mox:/ or mox://");
}

// Only text starting exactly with "mox:/" counts as remote; "mox:" alone, a leading space or a
// "./" prefix mark a local path.
TEST(MoxPathTest, RemoteOrLocal) {
  EXPECT_TRUE(isMoxPath("mox:/b"));
  EXPECT_TRUE(isMoxPath("mox://b"));
  EXPECT_TRUE(isMoxPath("mox:/"));
  EXPECT_FALSE(isMoxPath("mox:"));
  EXPECT_FALSE(isMoxPath("b/k"));
  EXPECT_FALSE(isMoxPath(" mox:/b"));
  EXPECT_FALSE(isMoxPath("./mox:/b"));
}

TEST(MoxPathTest, TrimAndReplace) {
  // Each system's rules, checked on every system: where "/" separates paths
  // (posix) and where "\\" does and "/" is taken for it (windows).
  struct Case {
    std::string in, trimmed;
    std::string posixMox, posixOs;
    std::string windowsMox, windowsOs;
  };
  // trimTrailingSlash strips outer white space and then every trailing '/', so "///" becomes
  // empty; '\\' is never trimmed. With "/" as separator, replaceToMoxPath drops one leading '/',
  // turning "///" into "//", and replaceToOsPath changes nothing. With "\\", the MOX form turns
  // every '\\' into '/' and drops one leading separator ("\\lead\\x" gives "lead/x"), and the OS
  // form turns every '/' into '\\'.
  const Case cases[] = {
      {"a//", "a", "a//", "a//", "a//", "a\\\\"},
      {"///", "", "//", "///", "//", "\\\\\\"},
      {" a/b/ ", "a/b", " a/b/ ", " a/b/ ", " a/b/ ", " a\\b\\ "},
      {"/abs/dir/", "/abs/dir", "abs/dir/", "/abs/dir/", "abs/dir/", "\\abs\\dir\\"},
      // "\\" is part of a name where "/" alone separates paths.
      {"a\\b\\c", "a\\b\\c", "a\\b\\c", "a\\b\\c", "a/b/c", "a\\b\\c"},
      {"\\lead\\x", "\\lead\\x", "\\lead\\x", "\\lead\\x", "lead/x", "\\lead\\x"},
      {"C:\\data/sub\\", "C:\\data/sub\\", "C:\\data/sub\\", "C:\\data/sub\\", "C:/data/sub/", "C:\\data\\sub\\"},
      {"", "", "", "", "", ""},
  };
  // Chooses which column the one-argument overloads must match, from the separator this build
  // reports.
  const bool windows = util::OsPathSeparator() == "\\";
  for (const auto& c : cases) {
    EXPECT_EQ(trimTrailingSlash(c.in), c.trimmed) << c.in;
    EXPECT_EQ(replaceToMoxPath(c.in, "/"), c.posixMox) << c.in;
    EXPECT_EQ(replaceToOsPath(c.in, "/"), c.posixOs) << c.in;
    EXPECT_EQ(replaceToMoxPath(c.in, "\\"), c.windowsMox) << c.in;
    EXPECT_EQ(replaceToOsPath(c.in, "\\"), c.windowsOs) << c.in;
    // This system's own.
    EXPECT_EQ(replaceToMoxPath(c.in), windows ? c.windowsMox : c.posixMox) << c.in;
    EXPECT_EQ(replaceToOsPath(c.in), windows ? c.windowsOs : c.posixOs) << c.in;
  }
}

TEST(MoxPathTest, ObjectNameIsTheLastSegment) {
  struct Case {
    std::string key, name;
  };
  // The name is whatever follows the last '/', white space kept, so " a/b " gives "b ". A key
  // ending in '/' has an empty name.
  const Case cases[] = {{"a/b/c.txt", "c.txt"}, {"c", "c"}, {"dir/", ""}, {"", ""},
                        // White space belongs to the name.
                        {" a/b ", "b "}, {"dir/ ", " "}, {"dir/ /", ""}};
  for (const auto& c : cases) EXPECT_EQ(getObjectNameFromObjectKey(c.key), c.name) << c.key;
}

TEST(MoxPathTest, SameObjectName) {
  struct Case {
    std::string src, dst;
    bool same;
  };
  // True when the destination equals the source or the source's folder, so "dir/x" into "dir" or
  // "dir/" is the same object. A grandparent ("dir/x/y" vs "dir") or the reverse direction is not.
  // Empty and blank segments are ignored, and an empty destination matches a one-segment source.
  const Case cases[] = {
      {"dir/x", "dir/x", true},  {"dir/x", "dir", true},     {"dir", "dir/x", false},
      {"dir/x", "dir/", true},   {"a//b/", "a/b", true},     {"dir/x/y", "dir", false},
      {"dir/x", "other", false}, {"dir/x", "dir/y", false},  {"", "", true},
      {"x", "", true},           {"a/ /b", "a/b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isSameObjectName(c.src, c.dst), c.same) << c.src << " vs " << c.dst;
}

TEST(MoxPathTest, SameBucketAndObject) {
  struct Case {
    const char* name;
    std::string srcBucket, srcKey, dstBucket, dstKey, storageClass, srcStorageClass;
    bool same;
  };
  // Besides bucket and object name, the requested class must equal the source class. An empty
  // source class counts as STANDARD, but an empty requested class matches nothing.
  const Case cases[] = {
      {"same class", "b", "k", "b", "k", "COLD", "COLD", true},
      {"empty source class is STANDARD", "b", "k", "b", "k", "STANDARD", "", true},
      {"empty requested class never matches", "b", "k", "b", "k", "", "", false},
      {"empty requested class, STANDARD source", "b", "k", "b", "k", "", "STANDARD", false},
      {"class change", "b", "k", "b", "k", "COLD", "STANDARD", false},
      {"other bucket", "b", "k", "c", "k", "STANDARD", "STANDARD", false},
      {"into its own prefix", "b", "dir/k", "b", "dir/", "STANDARD", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTheSameBucketAndObject(c.srcBucket, c.srcKey, c.dstBucket, c.dstKey, c.storageClass,
                                       c.srcStorageClass),
              c.same)
        << c.name;
  }
}

TEST(MoxPathTest, StorageClassIsNormalised) {
  struct Case {
    std::string text, storageClass, code;
  };
  // Letters are upper-cased and the result must be one of the known names; nothing is trimmed and
  // '-' is not mapped to '_'. Empty text passes through as empty.
  const Case cases[] = {
      {"", "", "moxcliSuccess"},
      {"standard", "STANDARD", "moxcliSuccess"},
      {"standard_ia", "STANDARD_IA", "moxcliSuccess"},
      {"Cold", "COLD", "moxcliSuccess"},
      {"STANDARD_IA", "STANDARD_IA", "moxcliSuccess"},
      {"ARCHIVE", "", "moxcliUnsupportStorageClass"},
      {" COLD", "", "moxcliUnsupportStorageClass"},
      {"standard-ia", "", "moxcliUnsupportStorageClass"},
  };
  for (const auto& c : cases) {
    auto got = getStorageClassFromStr(c.text);
    EXPECT_EQ(got.value_or(""), c.storageClass) << c.text;
    // Success is mapped to the text "moxcliSuccess", so one column covers both outcomes.
    EXPECT_EQ(got ? std::string("moxcliSuccess") : got.error().code, c.code) << c.text;
    if (!got) {
      // A refused class carries only the code; its err converts to false.
      EXPECT_FALSE(got.error().err) << c.text;
    }
  }
}

TEST(MoxPathTest, OverlappingPrefixes) {
  struct Case {
    std::string srcBucket, src, dstBucket, dst;
    bool overlap;
  };
  // Overlap needs the same bucket and one prefix being a string prefix of the other, so an empty
  // prefix (the whole bucket) overlaps everything in it. "a/" does not start "ab/", so those two
  // do not overlap.
  const Case cases[] = {
      {"b", "a/", "b", "a/", true},        {"b", "a/", "b", "a/sub/", true}, {"b", "a/sub/", "b", "a/", true},
      {"b", "", "b", "a/", true},          {"b", "a/", "b", "", true},       {"b", "", "b", "", true},
      {"b", "a/", "b", "ab/", false},      {"b", "ab/", "b", "a/", false},   {"b", "a/", "c", "a/", false},
      {"b", "a/sub/", "b", "a/sib/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOverlappingPrefix(c.srcBucket, c.src, c.dstBucket, c.dst), c.overlap)
        << c.srcBucket << "/" << c.src << " " << c.dstBucket << "/" << c.dst;
  }
  EXPECT_EQ(overlapError("mox:/b/a/", "mox:/b/a/s/").text(),
            "SRC mox:/b/a/ and DST mox:/b/a/s/ overlap: they must not be the same, nor one inside the other.");
}

}  // namespace
}  // namespace rz::service
