// Keys never reach the probe's report: the text rules over every form of -a,
// --ak, -s and --sk, and the word form for what the text rules cannot see.
#include "probe/disturb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::probe {
namespace {

TEST(DisturbAkSk, EveryFormOfTheKeyFlags) {
  struct Case {
    std::string line, want;
  };
  for (const auto& c : std::vector<Case>{
           {"rirazo moxprobe upload -a AK -s SK -b b", "rirazo moxprobe upload -a *** -s *** -b b"},
           {"rirazo moxprobe upload -a=AK -s=SK", "rirazo moxprobe upload -a*** -s***"},
           {"rirazo moxprobe upload -aAK -sSK", "rirazo moxprobe upload -a*** -s***"},
           {"rirazo moxprobe upload --ak=AK --sk=SK", "rirazo moxprobe upload --ak=*** --sk=***"},
           {"rirazo moxprobe upload --ak AK --sk SK -b b", "rirazo moxprobe upload --ak *** --sk *** -b b"},
           {"rirazo moxprobe upload -a   AK -b b", "rirazo moxprobe upload -a *** -b b"},
           {"rirazo moxprobe upload -b b --sk SK", "rirazo moxprobe upload -b b --sk ***"},
           // Flags that are not keys stay.
           {"rirazo moxprobe download -b bkt -o obj -t ./x", "rirazo moxprobe download -b bkt -o obj -t ./x"},
           // Any other word starting with -a or -s loses its rest too.
           {"rirazo x -abc -sync", "rirazo x -a*** -s***"},
       }) {
    EXPECT_EQ(disturbAkSk(c.line), c.want) << c.line;
  }
}

TEST(MaskedCommandLine, HidesKeysTheTextRulesWouldMiss) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {{"rirazo", "moxprobe", "upload", "-a", "AK", "--sk", "SK"}, "rirazo moxprobe upload -a *** --sk ***"},
           {{"rirazo", "moxprobe", "upload", "--ak=AK", "-sSK"}, "rirazo moxprobe upload --ak=*** -s***"},
           // A key with blanks is one word: all of it goes.
           {{"rirazo", "moxprobe", "upload", "-s", "my secret key", "-b", "b"},
            "rirazo moxprobe upload -s *** -b b"},
           // Switch letters may lead a key letter in one word.
           {{"rirazo", "-d", "moxprobe", "upload", "-daAK", "-ds", "SK"}, "rirazo -d moxprobe upload -da*** -ds ***"},
           {{"rirazo", "moxprobe", "upload", "-vs", "SK"}, "rirazo moxprobe upload -vs ***"},
           // An empty key value is masked, the next flag kept.
           {{"rirazo", "moxprobe", "upload", "-a", "", "-b", "b"}, "rirazo moxprobe upload -a *** -b b"},
           // A key flag at the end with nothing after it.
           {{"rirazo", "moxprobe", "upload", "-b", "b", "--ak"}, "rirazo moxprobe upload -b b --ak"},
           {{"rirazo", "moxprobe", "download", "-b", "b", "-o", "-t"}, "rirazo moxprobe download -b b -o -t"},
       }) {
    const std::string line = maskedCommandLine(c.words);
    EXPECT_EQ(line, c.want);
    EXPECT_EQ(line.find("AK"), std::string::npos) << line;
    EXPECT_EQ(line.find("SK"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace rz::probe
