// rirazo(1) as man shows it: the whole page, the command reference from the
// real command trees included, fits the terminal it is read on.
#include <gtest/gtest.h>

#include "rirazo_fixture.h"
#include "support/man_render.h"

namespace rz::commands::test {
namespace {

using rz::test::LinesWiderThan;
using rz::test::RenderManPage;

std::string Text(const rz::test::RenderedPage& page) {
  std::string text;
  for (const auto& line : page.lines) text += line + "\n";
  return text;
}

// The sync flags' help texts are laid out in lines of their own (examples of
// patterns) and the probe's are Chinese without blanks; set without filling
// or without break points, 17 lines ran past the edge.
TEST(ManualPage, FitsAnEightyColumnTerminal) {
  Rirazo r;
  auto shown = RenderManPage(r.app.ManPage(), 80);
  if (!shown) GTEST_SKIP() << "groff is not installed";
  EXPECT_EQ(shown->diagnostics, "");
  EXPECT_EQ(LinesWiderThan(*shown, 80), std::vector<std::string>{});
}

// Texts laid out by hand keep their lines: each starts a line of its own.
TEST(ManualPage, HandMadeLinesStayLines) {
  Rirazo r;
  auto shown = RenderManPage(r.app.ManPage(), 80);
  if (!shown) GTEST_SKIP() << "groff is not installed";
  const std::string text = Text(*shown);
  for (const std::string line :
       {"\n              --exclude './.svn/*';\n              --exclude ./path/to/file;\n",
        "\n                time-size: zevcmd will sync a file when the modification time of\n",
        "\n              例:\n              1. 不带endpoint:\n",
        "\n           rirazo mox cp ./photo.jpg mox:/mybucket/photos/\n"
        "           rirazo mox cp -r ./site mox:/mybucket/site/\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// On a narrow terminal only what cannot break runs past the edge: one word
// (a flag with its placeholder, a path, a table rule) or an example command,
// which is set as typed.
TEST(ManualPage, FortyColumnsOverflowOnlyWithUnbreakableText) {
  Rirazo r;
  auto shown = RenderManPage(r.app.ManPage(), 40);
  if (!shown) GTEST_SKIP() << "groff is not installed";
  bool examples = false;
  for (const auto& line : shown->lines) {
    if (!line.empty() && line[0] != ' ') examples = line == "EXAMPLES";
    if (rz::test::TerminalColumnsOf(line) <= 40 || examples) continue;
    const size_t text = line.find_first_not_of(' ');
    EXPECT_EQ(line.find(' ', text), std::string::npos) << line;
  }
}

TEST(ManualPage, ExampleStopsTheEmulatorItStarts) {
  Rirazo r;
  const std::string page = r.app.ManPage();
  EXPECT_NE(page.find(".nf\nmox\\-emulator \\-\\-data /tmp/mox\\-data \\-\\-region bj=127.0.0.1:0 \\e\n"
                      "    \\-\\-key AK:SK \\-\\-write\\-config ~/mox\\-local &\n"
                      "rirazo \\-\\-conf\\-path ~/mox\\-local mox ls\nkill %1\n.fi\n"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace rz::commands::test
