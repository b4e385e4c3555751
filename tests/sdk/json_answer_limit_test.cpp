// The cap on the decoded size of a JSON answer: a body just at the limit is
// decoded, one byte more is refused without decoding; a small gzip body that
// inflates past the limit is refused by what it inflates to; object bodies,
// which are streamed rather than decoded, are not capped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "sdk/core/request.h"
#include "sdk/loopback_server.h"
#include "sdk/mox/client.h"

namespace rz::sdk {
namespace {

using rz::test::LoopbackServer;
using rz::test::Reply;

// gzip of head, then filler bytes of 'a', then tail, compressed piece by piece
// so that the inflated text is never held.
std::string GzipWithFiller(const std::string& head, int64_t filler, const std::string& tail) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[1 << 16];
  auto feed = [&](const std::string& piece, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  const std::string chunk(1 << 20, 'a');
  for (int64_t left = filler; left > 0; left -= static_cast<int64_t>(chunk.size())) {
    feed(left >= static_cast<int64_t>(chunk.size()) ? chunk : chunk.substr(0, static_cast<size_t>(left)), Z_NO_FLUSH);
  }
  feed(tail, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

core::ZevResponse AnswerWith(std::string body) {
  http::RawResponse raw;
  raw.status_code = 200;
  raw.status = "200 OK";
  raw.body = std::make_shared<StringReader>(std::move(body));
  http::Response response;
  response.SetHttpResponse(std::move(raw));
  core::ZevResponse out;
  out.SetHttpResponse(std::move(response));
  out.ParseResponse();
  return out;
}

TEST(JsonAnswerLimit, BodyAtTheLimitIsDecodedOneByteMoreIsRefused) {
  constexpr int64_t kLimit = 100;
  struct Case {
    int64_t size;
    bool decoded;
  } cases[] = {{0, false}, {1, true}, {kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}, {10 * kLimit, false}};
  for (const auto& c : cases) {
    // A JSON text of exactly c.size bytes.
    std::string body = c.size >= 2 ? "\"" + std::string(static_cast<size_t>(c.size - 2), 'x') + "\""
                                   : std::string(static_cast<size_t>(c.size), '1');
    core::ZevResponse response = AnswerWith(body);
    std::string seen;
    Error e = response.ParseJsonBody(
        [&](const std::string& text) {
          seen = text;
          return Error();
        },
        kLimit);
    EXPECT_EQ(seen, c.decoded ? body : "") << c.size;
    if (c.size == 0) {
      EXPECT_TRUE(e.IsEndOfInput());
    } else if (c.decoded) {
      EXPECT_FALSE(e) << c.size << ": " << e.text();
    } else {
      EXPECT_TRUE(e.IsClient()) << c.size;
      EXPECT_EQ(e.text(), "the service's answer is larger than 100 bytes, the limit for a JSON answer");
    }
  }
}

class JsonAnswerOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    client = mox::NewClient("AK", "SK", server.endpoint()).value();
    client->Zev().Sleep = [](std::chrono::milliseconds) {};
  }
  LoopbackServer server;
  std::shared_ptr<mox::Client> client;
};

// A listing whose wire body is well under a MiB but inflates past the cap is
// refused by its decoded size; the same shape under the cap is read.
TEST_F(JsonAnswerOverLoopback, GzipListingIsCountedByItsDecodedSize) {
  const std::string head = R"({"name":"b","isTruncated":false,"marker":")";
  const std::string tail = R"("})";
  const int64_t fixed = static_cast<int64_t>(head.size() + tail.size());
  struct Case {
    int64_t decoded;
    bool refused;
  } cases[] = {{core::kMaxJsonAnswerBytes + 1, true}, {1 << 20, false}};
  for (const auto& c : cases) {
    const std::string wire = GzipWithFiller(head, c.decoded - fixed, tail);
    ASSERT_LT(wire.size(), 1u << 20);
    server.Push(Reply::Status(200, "OK", wire).With("Content-Encoding", "gzip"));
    auto listed = client->ListObjects("b", nullptr);
    if (c.refused) {
      ASSERT_FALSE(listed.has_value()) << c.decoded;
      EXPECT_TRUE(listed.error().IsClient());
      EXPECT_EQ(listed.error().text(), "the service's answer is larger than 67108864 bytes, the limit for a JSON answer");
    } else {
      ASSERT_TRUE(listed.has_value()) << listed.error().text();
      EXPECT_EQ(static_cast<int64_t>(listed->Marker.size()), c.decoded - fixed);
    }
  }
  EXPECT_EQ(server.Requests().size(), 2u);  // a refused answer is not asked again
}

// An object body is the caller's stream, not a JSON answer: it reads in full
// however far past the cap it goes, and as stored: a gzip-encoded object comes
// as its gzip bytes, not decoded.
TEST_F(JsonAnswerOverLoopback, ObjectBodiesAreNotCapped) {
  const int64_t size = core::kMaxJsonAnswerBytes + (4 << 20);
  const std::string gzipped = GzipWithFiller("", size, "");
  struct Case {
    std::string body;
    std::string encoding;
  } cases[] = {{std::string(static_cast<size_t>(size), 'x'), ""}, {gzipped, "gzip"}};
  for (const auto& c : cases) {
    auto reply = Reply::Status(200, "OK", c.body);
    if (!c.encoding.empty()) reply.With("Content-Encoding", c.encoding);
    server.Push(reply);
    auto object = client->GetObject("b", "k", nullptr, {});
    ASSERT_TRUE(object.has_value()) << object.error().text();
    EXPECT_EQ(object->BodyLength, static_cast<int64_t>(c.body.size())) << c.encoding;
    std::string got;
    char buf[1 << 16];
    for (;;) {
      auto n = object->Body->Read(buf, sizeof buf);
      ASSERT_TRUE(n.has_value()) << n.error().text();
      if (*n == 0) break;
      got.append(buf, *n);
    }
    object->Body->Close();
    EXPECT_TRUE(got == c.body) << c.encoding << ": " << got.size() << " bytes";
  }
  for (const auto& r : server.Requests()) EXPECT_FALSE(r.Header("Accept-Encoding").has_value()) << r.target;
}

}  // namespace
}  // namespace rz::sdk
