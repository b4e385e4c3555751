// The wrapper's retry steps against a scripted client and switcher: when a
// second attempt is made, what the caller sees, and a part's replay.
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_client.h"
#include "service/mox_client_wrapper.h"

namespace rz::service {
namespace {

using test::FakeClient;

// Counts each call. cacheHit decides the outcome of the cache lookup, and queryError is returned
// by both the service query and the bucket switch. ForgetCached always reports success.
class FakeSwitcher : public EndpointSwitcher {
 public:
  bool cacheHit = true;
  Error queryError;
  int cacheLookups = 0;
  int queries = 0;
  int bucketSwitches = 0;
  int forgets = 0;

  bool SwitchFromCache(const std::string&) override {
    ++cacheLookups;
    return cacheHit;
  }
  Error SwitchFromService(const std::string&) override {
    ++queries;
    return queryError;
  }
  Error SwitchForBucket(const std::string&) override {
    ++bucketSwitches;
    return queryError;
  }
  bool ForgetCached(const std::string&) override {
    ++forgets;
    return true;
  }
};

// A service error with the given code, the message "<code> message" and status 400.
Error Service(const std::string& code) { return Error::Service(code, code + " message", "rid", 400); }

// answers are consumed one per attempt; attempts counts DeleteBucket calls on the client and
// queries counts SwitchFromService calls.
struct RetryCase {
  const char* name;
  bool cacheHit;
  std::vector<Error> answers;  // of the attempts, in order
  Error queryError;
  Error want;  // what the caller sees
  int attempts;
  int queries;
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetrySteps : public ::testing::TestWithParam<RetryCase> {};

// Every call looks in the cache exactly once, whatever happens afterwards.
TEST_P(RetrySteps, AttemptsAndOutcome) {
  const auto& c = GetParam();
  auto client = std::make_shared<FakeClient>();
  client->deleteBucket.assign(c.answers.begin(), c.answers.end());
  auto switcher = std::make_shared<FakeSwitcher>();
  switcher->cacheHit = c.cacheHit;
  switcher->queryError = c.queryError;
  moxClientWrapper wrapper(client, switcher);

  Error got = wrapper.DeleteBucket("bkt1");

  EXPECT_EQ(got.kind(), c.want.kind());
  EXPECT_EQ(got.text(), c.want.text());
  EXPECT_EQ(client->calls["DeleteBucket"], c.attempts);
  EXPECT_EQ(switcher->queries, c.queries);
  EXPECT_EQ(switcher->cacheLookups, 1);
  // Only a cached endpoint that never answered loses its entry.
  const bool unanswered = c.cacheHit && !c.answers.empty() && c.answers.front().NeverAnswered();
  EXPECT_EQ(switcher->forgets, unanswered ? 1 : 0);
}

// After a cache hit, a failed attempt (service error other than InvalidArgument, transport failure
// or no answer) leads to one region query and a second attempt, whose result is reported.
// InvalidArgument and client errors are returned at once without a query. With no cache entry the
// query comes first, and if it fails no attempt is made. If the query after a failed attempt fails
// too, the first attempt's error is reported.
INSTANTIATE_TEST_SUITE_P(
    Wrapper, RetrySteps,
    ::testing::Values(
        RetryCase{"cached_endpoint_succeeds", true, {Error()}, Error(), Error(), 1, 0},
        RetryCase{"stale_cache_then_region_query", true, {Service("NoSuchBucket"), Error()}, Error(), Error(), 2, 1},
        RetryCase{"second_failure_is_reported", true, {Service("NoSuchBucket"), Service("AccessDenied")}, Error(),
                  Service("AccessDenied"), 2, 1},
        RetryCase{"unknown_service_code_retried", true, {Service("IncorrectEndpoint"), Error()}, Error(), Error(), 2,
                  1},
        RetryCase{"invalid_argument_returned_at_once", true, {Service("InvalidArgument")}, Error(),
                  Service("InvalidArgument"), 1, 0},
        RetryCase{"dead_cached_endpoint_then_region_query", true, {Error::Transport("connection refused"), Error()},
                  Error(), Error(), 2, 1},
        RetryCase{"unanswered_cached_endpoint_then_region_query", true,
                  {Error::Unanswered("Couldn't connect to server"), Error()}, Error(), Error(), 2, 1},
        RetryCase{"unanswered_twice_reports_the_second", true,
                  {Error::Unanswered("first"), Error::Unanswered("second")}, Error(), Error::Unanswered("second"), 2,
                  1},
        RetryCase{"unanswered_and_failed_query_reports_first", true, {Error::Unanswered("first")},
                  Service("NoSuchBucket"), Error::Unanswered("first"), 1, 1},
        RetryCase{"client_error_returned_at_once", true, {Error::Client("bad input")}, Error(),
                  Error::Client("bad input"), 1, 0},
        RetryCase{"no_cache_entry_queries_first", false, {Error()}, Error(), Error(), 1, 1},
        RetryCase{"failed_query_without_attempt", false, {Error()}, Service("NoSuchBucket"), Service("NoSuchBucket"),
                  0, 1},
        RetryCase{"failed_query_reports_first_error", true, {Service("AccessDenied")}, Service("NoSuchBucket"),
                  Service("AccessDenied"), 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that can be read once only, like a socket.
class OneShot : public sdk::ReadCloser {
 public:
  // Reads only move pos_ forward and never rewind, so after one pass every further Read returns 0.
  // A resend must therefore come from a copy the wrapper keeps.
  explicit OneShot(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The first upload reads 3000 bytes and then fails with NoSuchBucket. The wrapper must make one
// region query and resend the whole 100000-byte part with the same declared size, which it can
// only do from memory because the stream cannot be read twice.
TEST(WrapperUploadPart, RefusedFirstAttemptIsReplayedFromMemory) {
  const std::string part(100000, 'p');
  auto client = std::make_shared<FakeClient>();
  std::vector<std::string> seen;
  client->uploadPart = [&](const sdk::core::Body& body) -> Result<std::string> {
    std::string got;
    char buf[1000];
    // The first attempt stops early, as a refused request does.
    const size_t limit = seen.empty() ? 3000 : SIZE_MAX;
    while (got.size() < limit) {
      auto n = body.Stream()->Read(buf, std::min(sizeof buf, limit - got.size()));
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    body.Stream()->Close();
    seen.push_back(got);
    if (seen.size() == 1) return std::unexpected(Service("NoSuchBucket"));
    EXPECT_EQ(body.Size(), static_cast<int64_t>(part.size()));
    return std::string("\"etag\"");
  };
  auto switcher = std::make_shared<FakeSwitcher>();
  moxClientWrapper wrapper(client, switcher);

  auto etag = wrapper.BasicUploadPart("bkt1", "k", "up", 1,
                                      sdk::core::Body(std::make_shared<OneShot>(part), part.size(), "md5"));

  ASSERT_TRUE(etag) << etag.error().text();
  EXPECT_EQ(*etag, "\"etag\"");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size(), 3000u);
  EXPECT_EQ(seen[1], part);
  EXPECT_EQ(switcher->queries, 1);
}

// InvalidArgument on a part upload is returned after a single attempt, with no region query.
TEST(WrapperUploadPart, InvalidArgumentIsNotResent) {
  auto client = std::make_shared<FakeClient>();
  client->uploadPart = [](const sdk::core::Body&) -> Result<std::string> {
    return std::unexpected(Service("InvalidArgument"));
  };
  auto switcher = std::make_shared<FakeSwitcher>();
  moxClientWrapper wrapper(client, switcher);
  auto etag = wrapper.BasicUploadPart("bkt1", "k", "up", 1,
                                      sdk::core::Body(std::make_shared<OneShot>("abc"), 3, ""));
  ASSERT_FALSE(etag);
  EXPECT_EQ(etag.error().code(), "InvalidArgument");
  EXPECT_EQ(client->calls["BasicUploadPart"], 1);
  EXPECT_EQ(switcher->queries, 0);
}

// The client's end-of-input answer to a multi-delete becomes a successful result with no Errors,
// meaning every key was removed.
TEST(WrapperMultiDelete, EmptyAnswerMeansEveryKeyWent) {
  auto client = std::make_shared<FakeClient>();
  client->multiDelete = [](const std::vector<std::string>&) -> Result<sdk::mox::DeleteMultipleObjectsResult> {
    return std::unexpected(Error::EndOfInput());
  };
  moxClientWrapper wrapper(client, std::make_shared<FakeSwitcher>());
  auto r = wrapper.DeleteMultipleObjectsFromKeyList("bkt1", {"a", "b"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->Errors.has_value());
  EXPECT_EQ(client->calls["DeleteMultipleObjectsFromKeyList"], 1);
}

// A failed bucket switch does not stop the presigned URL from being made; the fake client builds
// it as bucket/key?expiry.
TEST(WrapperPresignedUrl, MadeEvenWhenTheBucketsEndpointIsUnknown) {
  auto client = std::make_shared<FakeClient>();
  auto switcher = std::make_shared<FakeSwitcher>();
  switcher->queryError = Service("NoSuchBucket");
  moxClientWrapper wrapper(client, switcher);
  EXPECT_EQ(wrapper.BasicGeneratePresignedUrl("bkt1", "k", 1800).value(), "bkt1/k?1800");
  EXPECT_EQ(switcher->bucketSwitches, 1);
}

// These four calls go straight to the client without touching the switcher, and each returns no
// error from the fake.
TEST(WrapperPassThrough, BucketListingAndCreationSkipEndpointHandling) {
  auto client = std::make_shared<FakeClient>();
  client->headBucket = [] { return Error(); };
  auto switcher = std::make_shared<FakeSwitcher>();
  moxClientWrapper wrapper(client, switcher);
  EXPECT_FALSE(wrapper.HeadBucket("bkt1"));
  EXPECT_FALSE(wrapper.ListBuckets());
  EXPECT_FALSE(wrapper.PutBucket("bkt1"));
  EXPECT_FALSE(wrapper.GetBucketLocation("bkt1"));
  EXPECT_EQ(switcher->cacheLookups + switcher->queries + switcher->bucketSwitches, 0);
}

}  // namespace
}  // namespace rz::service
