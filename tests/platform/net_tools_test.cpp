// What the network tools' code decides without running anything: each
// system's options, the Windows command line, and the text encodings.
#include "platform/net_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_args.h"
#include "platform/text_encoding.h"

namespace rz::platform {
namespace {

TEST(NetTools, EachMeasurementUsesThisSystemsOptionsTable) {
  struct Case {
    ToolCommand got;
    std::string program;
    std::vector<std::string> args;
  };
  for (const auto& c : std::vector<Case>{
#ifdef _WIN32
           {PingCommand("h", "5"), "ping", {"-n", "5", "h"}},
           {TracertCommand("h", "15"), "tracert", {"-h", "15", "h"}},
#else
           {PingCommand("h", "5"), "ping", {"-c", "5", "h"}},
           {TracertCommand("h", "15"), "traceroute", {"-m", "15", "h"}},
#endif
           {NslookupCommand("h"), "nslookup", {"h"}},
       }) {
    EXPECT_EQ(c.got.program, c.program);
    EXPECT_EQ(c.got.args, c.args) << c.program;
  }
}

// Read back by the C runtime's rules, each quoted word is the word itself.
TEST(NetTools, ArgumentsAreQuotedSoNoneCanSplitOrJoinTable) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"example.test", "example.test"},
           {"", "\"\""},
           {"a b", "\"a b\""},
           {"tab\there", "\"tab\there\""},
           {"line\nbreak", "\"line\nbreak\""},
           {"a\"b", "\"a\\\"b\""},
           {"\"", "\"\\\"\""},
           {"a\\b", "a\\b"},             // backslashes stand for themselves...
           {"dir\\", "dir\\"},
           {"a\\\"b", "\"a\\\\\\\"b\""},  // ...except before a quote
           {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // and before the closing one
           {"\\\\server\\share x\\\\", "\"\\\\server\\share x\\\\\\\\\""},
           {"a\" \"b", "\"a\\\" \\\"b\""},
           {"&|<>^%", "&|<>^%"},  // no shell reads them
           {"你好 x", "\"你好 x\""},
       }) {
    EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << c.arg;
  }
  EXPECT_EQ(CommandLineOf({"ping", {"-n", "5", "a b", ""}}), "ping -n 5 \"a b\" \"\"");
}

TEST(TextEncoding, Utf8ValidityTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{
           {"", true},
           {"plain", true},
           {"你好", true},
           {"\xF0\x9F\x98\x80", true},     // four bytes
           {"\xC4\xE3\xBA\xC3", false},    // GBK
           {"\xC0\xAF", false},            // overlong "/"
           {"\xED\xA0\x80", false},        // surrogate
           {"\xE4\xBD", false},            // cut short
           {"\xF4\x90\x80\x80", false},    // beyond U+10FFFF
       }) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  }
}

TEST(TextEncoding, GbkBecomesUtf8AndBrokenBytesAReplacement) {
  EXPECT_EQ(GbkToUtf8("\xC4\xE3\xBA\xC3"), "你好");
  EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(GbkToUtf8("\xC4"), "\xEF\xBF\xBD");  // a lead byte with nothing after it
  EXPECT_EQ(ToUtf8("你好"), "你好");             // valid UTF-8 stays as it is
  EXPECT_EQ(ToUtf8("\xC4\xE3"), "你");
}

// Lines as a Chinese Windows ping and nslookup print them, and the same
// converters' answers on every system.
TEST(TextEncoding, GbkToolOutputTable) {
  struct Case {
    std::string gbk;
    std::string utf8;
  };
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"ok\r\n", "ok\r\n"},
           // "正在 Ping h [127.0.0.1] 具有 32 字节的数据:"
           {"\xD5\xFD\xD4\xDA Ping h [127.0.0.1] \xBE\xDF\xD3\xD0 32 \xD7\xD6\xBD\xDA\xB5\xC4\xCA\xFD\xBE\xDD:",
            "正在 Ping h [127.0.0.1] 具有 32 字节的数据:"},
           // "请求超时。"
           {"\xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1\xA1\xA3", "请求超时。"},
           // "服务器:  UnKnown"
           {"\xB7\xFE\xCE\xF1\xC6\xF7:  UnKnown", "服务器:  UnKnown"},
           // a GBK pair cut by a byte that cannot follow a lead byte
           {"\xC4\x0A\xE3", "\xEF\xBF\xBD\n\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(ToUtf8(c.gbk), c.utf8);
  }
}

TEST(ProcessArgs, CommandLineStartsWithThisProgram) {
  auto words = CommandLineWords();
  ASSERT_FALSE(words.empty());
  EXPECT_NE(words[0].find("platform_tests"), std::string::npos) << words[0];
}

}  // namespace
}  // namespace rz::platform
