// Names as the user or the service gave them: a local folder whose name ends
// in a space, keys that are blank, start with "/" or hold empty segments, a
// MOX path with a blank folder. Each is used exactly or refused, never trimmed
// into a neighbour's name. And deletions that need proof of absence: a source
// entry that is there but unreadable, a listing page that is not one, another
// run's temporary download files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "e2e/rirazo_env.h"
#include "service/errors.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Parent folders are made first, so a test can name a file deep in a fresh tree; the stream is
// binary and truncating, so writing a path again replaces its content exactly.
void Put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}


// Builds the whole text a refused command prints: the message between blank lines, a hint line
// only when the service layer's suggestion for the code is non-empty, then one empty line. Tests
// compare entire output against it, so every newline counts.
std::string ErrorOut(const std::string& message, const std::string& code) {
  std::string out = "\nError: " + message + "\n";
  if (std::string s = service::getCliSuggetions(code, Error()); !s.empty()) out += "提示: " + s + "\n";
  return out + "\n";
}

// readAs is what the path would name once read loosely. For example, "mox:/bkt/photos " would be
// read as "mox:/bkt/photos", and "mox:/bkt/ /" as the whole bucket "mox:/bkt/".
std::string Inexact(const std::string& path, const std::string& readAs) {
  return ErrorOut("MOX path \"" + path +
                      "\" has white space at an end or an empty or blank segment: it would be read as " + readAs +
                      ", which is not the name given; nothing is done",
                  "moxcliMoxPathIsInvalid");
}

// ---------------------------------------------------------------- local names ending in a space

TEST(LocalNames, AFolderWhoseNameEndsInASpaceIsNotItsNeighbour) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "sp/a", "a");
  Put(env.Path("dst/keep"), "neighbour's");
  // "dst " differs from the existing "dst" only by its trailing space. With --delete, reading one
  // as the other would wipe the neighbour's "keep" file, so both trees are checked afterwards.
  auto down = env.Run({"mox", "sync", "--delete", "--yes", "mox:/bkt/sp/", "dst "});
  EXPECT_EQ(down.status, 0) << down.out;
  EXPECT_EQ(TreeSnapshot(env.Path("dst")), (std::map<std::string, std::string>{{"keep", "file neighbour's"}}));
  EXPECT_EQ(TreeSnapshot(env.Path("dst ")), (std::map<std::string, std::string>{{"a", "file a"}}));

  // For the upload, "photos " and "photos" both exist, each holding a file the other lacks.
  Put(env.Path("photos /mine"), "mine");
  Put(env.Path("photos/theirs"), "theirs");
  // The second run already has up/mine in place, so --delete compares against it. It must neither
  // remove mine nor bring in "theirs" from the neighbouring folder.
  for (int run = 1; run <= 2; ++run) {
    auto up = env.Run({"mox", "sync", "--delete", "--yes", "photos ", "mox:/bkt/up/"});
    EXPECT_EQ(up.status, 0) << up.out;
    EXPECT_TRUE(env.HasObject("bkt", "up/mine")) << run;
    EXPECT_FALSE(env.HasObject("bkt", "up/theirs")) << run;
  }
}

// ---------------------------------------------------------------- keys that are blank or hold empty segments

TEST(KeyNames, BlankRelativeKeysAreListedLikeAnyOther) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.MakeBucket("other");
  // The relative names are one space, two spaces, a blank leaf below d/, and a blank folder
  // segment under e/. "k" is an ordinary control key.
  const std::map<std::string, std::string> objects = {
      {"bl/ ", "one"}, {"bl/  ", "two"}, {"bl/d/ ", "below"}, {"bl/e/ /x", "in a blank folder"}, {"bl/k", "k"}};
  for (const auto& [key, content] : objects) env.PutObject("bkt", key, content);

  // Files map to "file " plus their content and folders to "folder". "d", "e" and the blank "e/ "
  // appear as folders only because keys lie below them.
  const std::map<std::string, std::string> local = {
      {" ", "file one"},  {"  ", "file two"}, {"d", "folder"},
      {"d/ ", "file below"}, {"e", "folder"},  {"e/ ", "folder"},
      {"e/ /x", "file in a blank folder"}, {"k", "file k"}};
  for (int run = 1; run <= 2; ++run) {
    env.ClearLog();
    auto down = env.Run({"mox", "sync", "--delete", "--yes", "mox:/bkt/bl/", "dl"});
    EXPECT_EQ(down.status, 0) << down.out;
    EXPECT_EQ(TreeSnapshot(env.Path("dl")), local) << run;
    // By the second run every blank-named file is already in place. No object GET shows that each
    // was matched to its own file, not fetched again.
    if (run == 2) {
      EXPECT_EQ(Count(env.Log(), IsObjectGet), 0) << down.out;
    }
  }

  // A copy between buckets must keep every key as written, blank ones included.
  auto copy = env.Run({"mox", "sync", "mox:/bkt/bl/", "mox:/other/bl/"});
  EXPECT_EQ(copy.status, 0) << copy.out;
  for (const auto& [key, content] : objects) EXPECT_EQ(env.GetObject("other", key), content) << "'" << key << "'";

  Put(env.Path("ul/ "), "blank");
  for (int run = 1; run <= 2; ++run) {
    env.ClearLog();
    auto up = env.Run({"mox", "sync", "ul", "mox:/bkt/ul/"});
    EXPECT_EQ(up.status, 0) << up.out;
    // The first run writes exactly the one blank-named object. The second writes nothing, because
    // the object is then recognised as the same file.
    EXPECT_EQ(Count(env.Log(), IsWrite), run == 1 ? 1 : 0) << run;
  }
  EXPECT_EQ(env.GetObject("bkt", "ul/ "), "blank");
}

TEST(KeyNames, KeysWithALeadingSlashOrEmptySegmentsKeepThemInACopy) {
  RirazoEnv env;
  env.MakeBucket("srcb");
  env.MakeBucket("dstb");
  // If empty segments were collapsed, "/x" and "a//b" would become "x" and "a/b". "k" is a plain
  // control key.
  const std::map<std::string, std::string> objects = {{"/x", "slash"}, {"a//b", "double"}, {"k", "k"}};
  for (const auto& [key, content] : objects) env.PutObject("srcb", key, content);
  // Three runs: the first copies, and the later two must write nothing. No run may create the
  // collapsed names.
  for (int run = 1; run <= 3; ++run) {
    env.ClearLog();
    auto r = env.Run({"mox", "sync", "--delete", "--yes", "mox:/srcb", "mox:/dstb"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& [key, content] : objects) EXPECT_EQ(env.GetObject("dstb", key), content) << key << " " << run;
    EXPECT_FALSE(env.HasObject("dstb", "x")) << run;
    EXPECT_FALSE(env.HasObject("dstb", "a/b")) << run;
    if (run > 1) {
      EXPECT_EQ(Count(env.Log(), IsWrite), 0) << run << r.out;
    }
  }
}

// ---------------------------------------------------------------- MOX paths that would name another set

TEST(MoxPathNames, ABlankFolderIsRefusedNotWidened) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  // " /x" lies in a blank folder, and "photos /y" in a folder whose name ends in a space. Both sit
  // beside the plain "photos/z" and the top-level "k".
  for (const std::string key : {" /x", "photos /y", "photos/z", "k"}) env.PutObject("bkt", key, "v");
  struct Case {
    Strings args;
    std::string path, readAs;
  };
  // Each case is a command, the path as given, and what reading it loosely would name. The first
  // case would widen removal to the whole bucket.
  for (const auto& c : std::vector<Case>{
           {{"rm", "-r", "-y"}, "mox:/bkt/ /", "mox:/bkt/"},
           {{"rm", "-r", "-y"}, "mox:/bkt/photos ", "mox:/bkt/photos"},
           {{"rm", "-y"}, "mox:/bkt/ /x", "mox:/bkt/x"},
       }) {
    Strings args = {"mox"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.path);
    env.ClearLog();
    auto r = env.Run(args);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, Inexact(c.path, c.readAs)) << c.path;
    // Each refusal exits 1 with the exact text and sends no write request.
    EXPECT_EQ(Count(env.Log(), IsWrite), 0) << c.path;
  }
  env.ClearLog();
  // The blank folder is refused as a sync destination too, with --delete, before anything is
  // written.
  auto sync = env.Run({"mox", "sync", "--delete", "--yes", "mox:/bkt/photos/", "mox:/bkt/ /"});
  EXPECT_EQ(sync.status, 1);
  EXPECT_EQ(sync.out, Inexact("mox:/bkt/ /", "mox:/bkt/"));
  EXPECT_EQ(Count(env.Log(), IsWrite), 0);
  // All four seeded objects survive every refused command.
  for (const std::string key : {" /x", "photos /y", "photos/z", "k"}) EXPECT_TRUE(env.HasObject("bkt", key)) << key;

  // The name as written is what is removed.
  auto exact = env.Run({"mox", "rm", "-r", "-y", "mox:/bkt/photos /"});
  // A folder segment ending in a space, followed by "/", is taken exactly as written. Only "photos
  // /y" goes; "photos/z" stays.
  EXPECT_EQ(exact.status, 0) << exact.out;
  EXPECT_FALSE(env.HasObject("bkt", "photos /y"));
  EXPECT_TRUE(env.HasObject("bkt", "photos/z"));
}

// ---------------------------------------------------------------- deletion needs proof of absence

TEST(ProofOfAbsence, AnUnreadableSourceEntryKeepsItsCopy) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  // There is one object per source entry: the dangling link, the FIFO, a key below the FIFO as if
  // it were a folder, and "gone", which has no local counterpart at all.
  for (const std::string key : {"up/dangling", "up/fifo", "up/fifo/below", "up/gone"}) env.PutObject("bkt", key, "v");
  Put(env.Path("src/ok"), "ok");
  // A link to a missing path can't be read, and a FIFO is not a regular file. Neither shows that
  // the source lacks the entry.
  fs::create_symlink(env.Path("nowhere"), env.Path("src/dangling"));
  ASSERT_EQ(mkfifo(env.Path("src/fifo").c_str(), 0644), 0);
  auto r = env.Run({"mox", "sync", "--delete", "--yes", "src", "mox:/bkt/up/"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The summary counts two successes and two failures. The copies of the unreadable entries stay,
  // including the key below the FIFO, while up/gone, truly absent, is removed.
  EXPECT_NE(r.out.find("Sync done: src/ to mox:/bkt/up/, [2] success, [2] failure\n"), std::string::npos) << r.out;
  for (const std::string key : {"up/dangling", "up/fifo", "up/fifo/below"}) EXPECT_TRUE(env.HasObject("bkt", key)) << key;
  EXPECT_FALSE(env.HasObject("bkt", "up/gone"));
  EXPECT_EQ(env.GetObject("bkt", "up/ok"), "ok");
}

TEST(ProofOfAbsence, AnAnswerThatIsNotAListingPageDeletesNothing) {
  RirazoEnv env;
  env.MakeBucket("srcb");
  env.MakeBucket("dstb");
  // Page 2 of the source listing (it asks 1000 keys a page) is what goes wrong.
  for (const std::string bucket : {"srcb", "dstb"}) {
    // Seeds 1010 keys under p/ in both buckets through the emulator's admin endpoint. At 1000 keys
    // a page, the source listing needs a second page, which is requested with a marker.
    ASSERT_EQ(env.emulator().Admin("POST", "/seed", R"({"bucket":")" + bucket + R"(","prefix":"p/","count":1010})").status,
              200);
  }
  // The two bodies are an empty JSON object and an error-shaped object, and neither is a listing
  // page. Each is JSON-escaped with dump() so it sits inside the rule as a string.
  for (const std::string body : {"{}", R"({"code":"InternalError","message":"try again"})"}) {
    env.ClearFaults();
    // The emulator rule answers only GETs on srcb that carry "marker", so the first page is real
    // and only the second is replaced.
    env.AddFault(R"({"method":"GET","bucket":"srcb","query":["marker"],"action":"answer","body":)" +
                 nlohmann::json(body).dump() + "}");
    env.ClearLog();
    auto r = env.Run({"mox", "sync", "--delete", "--yes", "mox:/srcb/p/", "mox:/dstb/p/"});
    // The sync stops before any operation is counted and names the bad page. It sends no write,
    // and a key that only the replaced page could have covered still exists at the destination.
    EXPECT_EQ(r.status, 1) << body;
    EXPECT_NE(r.out.find("Sync interrupted: mox:/srcb/p/ to mox:/dstb/p/, [0] success, [0] failure\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("the service's answer is not a listing page"), std::string::npos) << r.out;
    EXPECT_EQ(Count(env.Log(), IsWrite), 0) << body;
    EXPECT_TRUE(env.HasObject("dstb", "p/00001009")) << body;
  }
}

TEST(ProofOfAbsence, AnotherRunsTemporaryDownloadsAreNotDeleted) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "p/a", "a");
  // These are names shaped like another run's temporary download files, one at the top and one in
  // a subfolder.
  const std::string temp = "rirazo.temp.0123456789abcdef0123456789abcdef";
  const std::string below = "sub/rirazo.temp.fedcba9876543210fedcba9876543210";
  Put(env.Path("dst/" + temp), "part of another download");
  Put(env.Path("dst/" + below), "part of another download");
  // "stale" is the control. It is not at the source, so --delete removes it. The temporary files
  // are absent at the source too, yet must stay.
  Put(env.Path("dst/stale"), "not at the source");
  auto r = env.Run({"mox", "sync", "--delete", "--yes", "mox:/bkt/p/", "dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The downloaded "a", both temporary files and their folder remain; "stale" is gone.
  EXPECT_EQ(TreeSnapshot(env.Path("dst")), (std::map<std::string, std::string>{{"a", "file a"},
                                                                           {temp, "file part of another download"},
                                                                           {"sub", "folder"},
                                                                           {below, "file part of another download"}}));
}

}  // namespace
}  // namespace rz::test
