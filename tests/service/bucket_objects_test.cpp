// Deleting objects against a scripted client: which keys a batch sends again,
// what a failed request leaves, and the line each key gets.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/output.h"
#include "service/bucket_objects.h"
#include "support/fake_client.h"

namespace rz::service {
namespace {

using test::FakeClient;
using Strings = std::vector<std::string>;
using Answer = Result<sdk::mox::DeleteMultipleObjectsResult>;

// Builds a failure for one key with the given code and the fixed message "refused".
DeleteFailure Failed(const std::string& key, const std::string& code) { return {key, code, "refused"}; }
// A request that succeeded overall but reports the given per-key failures.
Answer Failing(std::vector<DeleteFailure> failures) {
  sdk::mox::DeleteMultipleObjectsResult r;
  r.Errors = std::move(failures);
  return r;
}
// An end-of-input error as the answer stands for a request in which every key was deleted, while
// kBroken is a request that failed outright.
const Answer kAllGone = std::unexpected(Error::EndOfInput());
const Answer kBroken = std::unexpected(Error::Message("connection reset"));

// What the console shows while it lives.
class Shown {
 public:
  // Installs a writer that appends to text and puts back the previous writer on destruction. Each
  // test scopes one Shown before the next is made, so the writers nest and restore correctly.
  Shown() : previous_(console::SetConsoleWriter([this](std::string_view t) { text.append(t); })) {}
  ~Shown() { console::SetConsoleWriter(std::move(previous_)); }
  std::string text;

 private:
  console::ConsoleWriter previous_;
};

// Keys failing with NoSuchKey are reported but not sent again, while keys failing for other
// reasons are resent once. A key that fails twice stays in the result, and when a request breaks,
// the error comes back together with the failures gathered from the answer before it.
TEST(MultiDeleteWithRetry, OnlyKeysThatFailedForAnotherReasonThanAbsenceGoAgain) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;  // one per request
    std::vector<Strings> sent;
    Strings failed;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"every key deleted", {kAllGone}, {{"a", "b", "c"}}, {}, false},
      {"an absent key is not sent again",
       {Failing({Failed("a", "NoSuchKey")})},
       {{"a", "b", "c"}},
       {"a"},
       false},
      {"a key refused once goes on the second try",
       {Failing({Failed("a", "NoSuchKey"), Failed("b", "InternalError")}), kAllGone},
       {{"a", "b", "c"}, {"b"}},
       {"a"},
       false},
      {"a key refused twice stays failed",
       {Failing({Failed("b", "InternalError"), Failed("c", "SlowDown")}), Failing({Failed("c", "SlowDown")})},
       {{"a", "b", "c"}, {"b", "c"}},
       {"c"},
       false},
      {"the first request fails", {kBroken}, {{"a", "b", "c"}}, {}, true},
      {"the second request fails: the first answer's failures",
       {Failing({Failed("a", "NoSuchKey"), Failed("b", "InternalError")}), kBroken},
       {{"a", "b", "c"}, {"b"}},
       {"a", "b"},
       true},
  };
  for (const auto& c : cases) {
    auto client = std::make_shared<FakeClient>();
    std::deque<Answer> answers(c.answers.begin(), c.answers.end());
    std::vector<Strings> sent;
    client->multiDelete = [&](const Strings& keys) {
      sent.push_back(keys);
      // Returning kBroken for any unplanned request still records its keys in sent, so an extra
      // retry shows up as a mismatch in sent rather than a crash.
      if (answers.empty()) return kBroken;  // one request too many: sent shows it
      Answer a = answers.front();
      answers.pop_front();
      return a;
    };
    auto [failures, err] = multiDeleteObjectsWithRetry(*client, {"a", "b", "c"}, "bkt");
    Strings failed;
    for (const auto& f : failures) failed.push_back(f.Key);
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_EQ(failed, c.failed) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.name;
  }
}

// Every key of the batch gets either a Delete or a Failed line in batch order. Failures for keys
// outside the batch, such as "z", are listed after them on a "Del list:" line, and a quiet console
// prints nothing at all.
TEST(PrintDelResult, EachKeyOfTheBatchGetsItsLineAndUnknownFailuresComeLast) {
  const Strings batch = {"a", "b", "c"};
  const std::vector<DeleteFailure> failures = {Failed("z", "InternalError"), Failed("b", "InternalError")};
  {
    Shown shown;
    printDelResult(console::Console{}, "bkt", batch, failures);
    EXPECT_EQ(shown.text,
              "Delete object: mox:/bkt/a\nFailed delete object: mox:/bkt/b\nDelete object: mox:/bkt/c\n"
              "Del list: 'z'\n");
  }
  Shown quiet;
  printDelResult(console::Console{.quiet = true}, "bkt", batch, failures);
  EXPECT_EQ(quiet.text, "");
}

// A default Error means the delete succeeded and its line is printed. A failing delete returns the
// client's error and prints nothing.
TEST(UtilDeleteObject, TheLineComesOnlyOnceTheObjectIsGone) {
  auto client = std::make_shared<FakeClient>();
  Error answer;
  client->deleteObject = [&](const std::string& bucket, const std::string& key) {
    EXPECT_EQ(bucket + "/" + key, "bkt/p/x");
    return answer;
  };
  {
    Shown shown;
    EXPECT_FALSE(utilDeleteObject(*client, "bkt", "p/x", console::Console{}));
    EXPECT_EQ(shown.text, "Delete object: mox:/bkt/p/x\n");
  }
  answer = Error::Message("refused");
  Shown shown;
  EXPECT_EQ(utilDeleteObject(*client, "bkt", "p/x", console::Console{}).text(), "refused");
  EXPECT_EQ(shown.text, "");
}

}  // namespace
}  // namespace rz::service
