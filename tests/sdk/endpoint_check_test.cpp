// Endpoints with control characters: the check itself, and that the service
// client, the transport and the presigned URL refuse such an endpoint before
// anything reaches the network (a NUL used to cut the URL short, so the
// request went to another port than the one named).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/core/client.h"
#include "sdk/core/retry.h"
#include "sdk/http/request.h"
#include "sdk/http/transport.h"
#include "sdk/loopback_server.h"
#include "sdk/mox/client.h"

namespace rz::sdk {
namespace {

using namespace std::string_literals;
using rz::test::LoopbackServer;

TEST(CheckEndpoint, RefusesControlCharactersAnywhere) {
  struct Case {
    std::string endpoint;
    std::string shown;  // empty: accepted
  } cases[] = {
      {"127.0.0.1:8080", ""},
      {"http://127.0.0.1", ""},
      {"https://h.example:443", ""},
      {"", ""},
      {"h\xc3\xb6st", ""},  // bytes above 0x7f are not control characters
      {"a b", ""},
      {"127.0.0.1\0:1"s, R"(127.0.0.1\x00:1)"},
      {"\x01h", R"(\x01h)"},
      {"h\t", R"(h\x09)"},
      {"h\n:1", R"(h\x0a:1)"},
      {"h\r", R"(h\x0d)"},
      {"h\x1f", R"(h\x1f)"},
      {"h\x7f", R"(h\x7f)"},
      {"ht\ttp://h", R"(ht\x09tp://h)"},
  };
  for (const auto& c : cases) {
    Error e = http::CheckEndpoint(c.endpoint);
    if (c.shown.empty()) {
      EXPECT_FALSE(e) << c.endpoint;
    } else {
      EXPECT_TRUE(e.IsClient()) << c.shown;
      EXPECT_EQ(e.text(), "invalid endpoint \"" + c.shown + "\": control characters are not allowed");
    }
  }
}

// The live server's own address with a NUL and another port after it: cut at
// the NUL, the request would reach the server.
std::string CutEndpoint(const LoopbackServer& server) { return server.endpoint() + "\0:1"s; }

std::string Refusal(const LoopbackServer& server) {
  return "invalid endpoint \"" + server.endpoint() + "\\x00:1\": control characters are not allowed";
}

class ClosedFlag : public ReadCloser {
 public:
  Result<size_t> Read(char*, size_t) override { return 0; }
  void Close() override { closed = true; }
  bool closed = false;
};

TEST(CheckEndpoint, ServiceClientRefusesBeforeConnectingOrRetrying) {
  LoopbackServer server;
  core::ZevClientConfiguration config;
  config.Endpoint = server.endpoint();
  config.Credentials = auth::ZevCredentials{"AK", "SK", ""};
  config.Retry = core::DEFAULT_RETRY_POLICY();
  core::ZevClient client(config, std::make_shared<auth::ZevV1Signer>());
  int sleeps = 0;
  client.Sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  // As the endpoint switch of the command layer sets it.
  client.SetEndpoint(CutEndpoint(server));

  auto body = std::make_shared<ClosedFlag>();
  core::ZevRequest request;
  request.SetMethod("PUT");
  request.SetUri("/b/k");
  request.SetBody(body);
  core::ZevResponse response;
  Error e = client.SendRequest(request, response);
  EXPECT_TRUE(e.IsClient());
  EXPECT_EQ(e.text(), Refusal(server));
  EXPECT_TRUE(body->closed);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(server.Connections(), 0);
}

TEST(CheckEndpoint, TransportRefusesBeforeConnecting) {
  LoopbackServer server;
  http::Request request;
  request.SetMethod("GET");
  request.SetEndpoint(CutEndpoint(server));
  request.SetUri("/b");
  auto answer = http::Execute(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().IsTransport());  // nothing a retry could mend
  EXPECT_EQ(answer.error().text(), Refusal(server));
  EXPECT_EQ(server.Connections(), 0);
}

TEST(CheckEndpoint, PresignedUrlIsNotMadeOnSuchAnEndpoint) {
  LoopbackServer server;
  auto client = mox::NewClient("AK", "SK", CutEndpoint(server)).value();
  auto url = client->BasicGeneratePresignedUrl("b", "k", 60);
  ASSERT_FALSE(url.has_value()) << *url;
  EXPECT_EQ(url.error().text(), Refusal(server));
}

}  // namespace
}  // namespace rz::sdk
