/*
 * Tests assorted utilities: blank filtering and trimming, URL and query parsing with exact error
 * texts, host extraction, random strings, numbers, UUIDs and hex, MD5 of strings and of file
 * ranges, opening, closing and moving a File, and ReadRegularFile. The FileMd5 fixture opens a
 * 15-byte file for each test and reads the descriptor's offset, so each case can check where
 * GetFileMd5 leaves it. ReadRegularFile runs on a separate thread under a ten-second limit, so a
 * read that would block fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/process.h"
#include "util/file.h"
#include "util/md5.h"
#include "util/random.h"
#include "util/strings.h"
#include "util/urlutil.h"

namespace rz::util {
namespace {

// MD5 of empty input, expected both for an empty string and for a zero-length file range.
constexpr const char* kMd5OfNothing = "d41d8cd98f00b204e9800998ecf8427e";

TEST(FilterSpace, DropsBlankElementsKeepsOthersUntouched) {
  // Elements that are empty or only whitespace are dropped; the rest keep their own spaces, such
  // as " b".
  EXPECT_EQ(FilterSpace({"a", "", " ", " b"}), (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(FilterSpace({"\t\n", "\r"}), std::vector<std::string>{});
  EXPECT_EQ(TrimSpace(" \tx y\n"), "x y");
}

TEST(ParseUrl, Table) {
  struct Case {
    std::string url;
    std::string scheme, host, path, query;
    std::string error;  // non-empty: the URL is refused with this text
  };
  // The scheme is lowercased, the path percent-decoded, the query kept raw and the fragment
  // dropped; user info is left out of host while an IPv6 host keeps its brackets and port; text
  // with no scheme is all path, and empty input parses to empty fields.
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:9000/b/k.txt", "http", "127.0.0.1:9000", "/b/k.txt", "", ""},
           {"HTTPS://h/a%20b/c?x=1&y=%2F#frag", "https", "h", "/a b/c", "x=1&y=%2F", ""},
           {"http://user:pw@h:80", "http", "h:80", "", "", ""},
           {"http://[::1]:8080/x", "http", "[::1]:8080", "/x", "", ""},
           {"bucket/object", "", "", "bucket/object", "", ""},
           {"", "", "", "", "", ""},
           {"::x", "", "", "", "", "parse \"::x\": missing protocol scheme"},
           {"http://h:port/x", "", "", "", "", "parse \"http://h:port/x\": invalid port \":port\" after host"},
           {"http://[::1/x", "", "", "", "", "parse \"http://[::1/x\": missing ']' in host"},
           {"1a:b/c", "", "", "", "", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
           {"http://h/%zz", "", "", "", "", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
           {"http://h/a\nb", "", "", "", "", "parse \"http://h/a\nb\": net/url: invalid control character in URL"},
       }) {
    auto parsed = ParseUrl(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.url;
      EXPECT_EQ(parsed.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().text();
    EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->path, c.path) << c.url;
    EXPECT_EQ(parsed->rawQuery, c.query) << c.url;
  }
}

TEST(ParseQuery, DecodesPairsAndKeepsTheLastOfAName) {
  // The empty pair between "&&" is skipped, "c" with no "=" gets an empty value, "+" decodes to a
  // space, and the later a=2 overrides a=1.
  auto params = ParseQuery("a=1&b=x%2Fy&c&d=p+q&&a=2");
  EXPECT_EQ(params, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x/y"}, {"c", ""}, {"d", "p q"}}));
  EXPECT_TRUE(ParseQuery("").empty());
}

TEST(GetHostFromUrl, Table) {
  struct Case {
    std::string url, want, error;
  };
  const std::string no_host = "url must start with http:// or https://";
  // Unlike ParseUrl's host, the result has port, brackets and user info stripped; only http and
  // https in any letter case are accepted, and parser errors pass through with their own text.
  for (const auto& c : std::vector<Case>{
           {"http://example.test/path", "example.test", ""},
           {"https://example.test:8443/a?b=1", "example.test", ""},
           {"http://user:pw@h.test:80", "h.test", ""},
           {"http://127.0.0.1:9000", "127.0.0.1", ""},
           {"http://[::1]:8080/x", "::1", ""},
           {"http://[fe80::1]", "fe80::1", ""},
           {"HTTP://h.test#frag", "h.test", ""},
           {"", "", "url is empty"},
           {"host/path", "", "can't get host name of host/path, " + no_host},
           {"localhost:8080", "", "can't get host name of localhost:8080, " + no_host},
           {"http://", "", "can't get host name of http://, " + no_host},
           {"http://[::1/x", "", "parse \"http://[::1/x\": missing ']' in host"},
           {"http://h:port/", "", "parse \"http://h:port/\": invalid port \":port\" after host"},
           {"://h", "", "parse \"://h\": missing protocol scheme"},
           {"http://h/%zz", "", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
       }) {
    auto got = GetHostFromUrl(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().text(), c.error) << c.url;
    }
  }
}

TEST(GetRandomString, LengthAndAlphabet) {
  // A zero or negative length gives an empty string; the alphabet has 61 characters and leaves out
  // '0'.
  EXPECT_EQ(GetRandomString(0), "");
  EXPECT_EQ(GetRandomString(-3), "");
  EXPECT_EQ(kRandomAlphabet.size(), 61u);
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = GetRandomString(20);
    ASSERT_EQ(s.size(), 20u);
    for (char c : s) {
      ASSERT_NE(c, '0');
      ASSERT_NE(kRandomAlphabet.find(c), std::string_view::npos) << c;
      seen.insert(c);
    }
  }
  // 200 strings of 20 characters make 4000 draws.
  EXPECT_EQ(seen.size(), 61u) << "4000 draws reach every character";
  EXPECT_NE(GetRandomString(20), GetRandomString(20));
}

TEST(GetRandomString, SafeFromManyThreads) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(GetRandomString(8).size(), 8u);
        // RandomIntn(n) must stay within 0 to n - 1 while four threads call it at once.
        const int64_t n = RandomIntn(100000);
        ASSERT_TRUE(n >= 0 && n < 100000);
      }
    });
  }
}

// Request ids and the emulator's file names rely on these being distinct
// across threads and processes, and on the text form services expect.
TEST(UniqueIds, FormAndNoRepeats) {
  // Lowercase version-4 layout: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::mutex mu;
  std::set<std::string> seen;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        std::vector<std::string> mine;
        for (int i = 0; i < 2000; ++i) {
          mine.push_back(NewUuid());
          ASSERT_TRUE(std::regex_match(mine.back(), uuid)) << mine.back();
        }
        // Each thread collects its ids locally and merges them under the lock once; 4 threads of
        // 2000 giving a set of 8000 means no id repeated.
        std::lock_guard lock(mu);
        seen.insert(mine.begin(), mine.end());
      });
    }
  }
  EXPECT_EQ(seen.size(), 8000u);

  for (size_t bytes : {size_t{0}, size_t{1}, size_t{8}, size_t{12}, size_t{33}}) {
    const std::string hex = RandomHex(bytes);
    // Two lowercase hex digits per byte, including zero bytes giving an empty string.
    EXPECT_EQ(hex.size(), 2 * bytes);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  // Every byte drawn, not only the first of each word.
  std::set<std::string> nines;
  // RandomHex(9) has 18 digits, so substr(16) is the ninth byte; more than 20 distinct values in
  // 50 draws shows that byte varies.
  for (int i = 0; i < 50; ++i) nines.insert(RandomHex(9).substr(16));
  EXPECT_GT(nines.size(), 20u);
}

TEST(Md5, StringMd5) {
  EXPECT_EQ(StringMd5(""), kMd5OfNothing);
  EXPECT_EQ(StringMd5("hello"), "5d41402abc4b2a76b9719d911017c592");
}

class FileMd5 : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir_.Sub("f"), "0123456789hello");
    auto f = File::Open(dir_.Sub("f"));
    ASSERT_TRUE(f);
    file_ = std::move(*f);
  }
  // lseek with offset 0 from SEEK_CUR reports the offset without moving it.
  off_t Position() const { return ::lseek(file_.fd(), 0, SEEK_CUR); }
  test::TempDir dir_;
  File file_;
};

TEST_F(FileMd5, DigestsTheRangeAndLeavesThePositionAfterIt) {
  struct Case {
    int64_t offset, size;
    int origin;
    std::string want;
    off_t position;
  };
  // Offsets count from the origin: -5 from the end of the 15-byte file lands at 10, the same
  // "hello" as offset 10 from the start, and each range leaves the position at its end.
  for (const auto& c : std::vector<Case>{
           {10, 5, SEEK_SET, StringMd5("hello"), 15},
           {-5, 5, SEEK_END, StringMd5("hello"), 15},
           {0, 0, SEEK_SET, kMd5OfNothing, 0},
           {0, 15, SEEK_SET, StringMd5("0123456789hello"), 15},
       }) {
    auto got = GetFileMd5(&file_, c.offset, c.size, c.origin);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.offset;
    EXPECT_EQ(Position(), c.position) << c.offset;
  }
  ::lseek(file_.fd(), 3, SEEK_SET);
  // From position 3, offset 7 relative to the current position lands at 10.
  auto rel = GetFileMd5(&file_, 7, 5, SEEK_CUR);
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, StringMd5("hello"));
}

TEST_F(FileMd5, Errors) {
  EXPECT_EQ(GetFileMd5(nullptr, 0, 1, SEEK_SET).error().text(), "fd is null!");
  File closed;
  // A File that was never opened is refused with the same text as a null pointer.
  EXPECT_EQ(GetFileMd5(&closed, 0, 1, SEEK_SET).error().text(), "fd is null!");

  // Bytes 10 to 15 are asked for but the file ends at 15, so the short read is an end-of-input
  // error.
  auto short_read = GetFileMd5(&file_, 10, 6, SEEK_SET);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().IsEndOfInput());

  auto bad_seek = GetFileMd5(&file_, -100, 1, SEEK_SET);
  ASSERT_FALSE(bad_seek);
  // A seek before the start fails, and its error names the file's path.
  EXPECT_NE(bad_seek.error().text().find(dir_.Sub("f")), std::string::npos) << bad_seek.error().text();
}

TEST(File, OpenCloseAndMove) {
  test::TempDir dir;
  auto missing = File::Open(dir.Sub("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());

  auto made = File::Open(dir.Sub("new"), platform::kOpenWrite | platform::kOpenCreate, 0600);
  ASSERT_TRUE(made);
  File moved = std::move(*made);
  // Moving leaves the source closed; after Close, fcntl failing on the old descriptor shows it was
  // really released.
  EXPECT_FALSE(made->is_open());
  ASSERT_TRUE(moved.is_open());
  const int fd = moved.fd();
  EXPECT_FALSE(moved.Close());
  EXPECT_FALSE(moved.is_open());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor closed";
}

// Each case puts something at dir/x; a load must tell "nothing there" from
// "something there that is no readable regular file", and never block.
TEST(ReadRegularFile, ReadsOnlyRegularFilesAndNeverBlocks) {
  namespace fs = std::filesystem;
  // name labels the case, make builds dir/x, content is what a successful read returns, and
  // not_exist says whether the error must count as not existing.
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> make;
    std::string content;  // when read
    std::string error;    // else the error after "open <dir>/x<suffix>: "
    bool not_exist = false;
    std::string suffix = "";
  };
  // A FIFO has no writer, so a plain open would block; the link to /dev/zero is readable without
  // end yet is no regular file, and a link to nothing must not count as not existing.
  const std::vector<Case> cases{
      {"regular file", [](const std::string& d) { test::WriteFile(d + "/x", "a\nb"); }, "a\nb", ""},
      {"empty regular file", [](const std::string& d) { test::WriteFile(d + "/x", ""); }, "", ""},
      {"link to a regular file",
       [](const std::string& d) {
         test::WriteFile(d + "/t", "via link");
         fs::create_symlink("t", d + "/x");
       },
       "via link", ""},
      {"nothing", [](const std::string&) {}, "", "No such file or directory", true},
      {"link to nothing", [](const std::string& d) { fs::create_symlink("t", d + "/x"); }, "",
       "symbolic link to a missing file"},
      {"link loop", [](const std::string& d) { fs::create_symlink("x", d + "/x"); }, "",
       "Too many levels of symbolic links"},
      {"folder", [](const std::string& d) { fs::create_directory(d + "/x"); }, "", "Is a directory"},
      {"fifo", [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/x").c_str(), 0600), 0); }, "",
       "not a regular file"},
      {"device", [](const std::string& d) { fs::create_symlink("/dev/zero", d + "/x"); }, "", "not a regular file"},
      {"file as parent", [](const std::string& d) { test::WriteFile(d + "/x", ""); }, "", "Not a directory", false,
       "/y"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    c.make(dir.path());
    // The "/y" suffix in the last case makes the path run through the regular file x as if it were
    // a folder.
    const std::string path = dir.Sub("x") + c.suffix;
    auto read = std::async(std::launch::async, [&] { return ReadRegularFile(path); });
    if (read.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << c.name << ": reading blocks";
      // A non-blocking writer opened on a FIFO lets a reader stuck in open go on, so get() below
      // can return.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets a FIFO reader go on
      if (fd >= 0) ::close(fd);
    }
    auto result = read.get();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().text();
      EXPECT_EQ(*result, c.content) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    // Errors read "open <path>: <reason>", and only the truly missing path reports IsNotExist.
    EXPECT_EQ(result.error().text(), "open " + path + ": " + c.error) << c.name;
    EXPECT_EQ(result.error().IsNotExist(), c.not_exist) << c.name;
  }
}

}  // namespace
}  // namespace rz::util
