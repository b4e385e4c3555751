// The emulator's HTTP server seen through raw bytes on a loopback socket.
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace emu::http {
namespace {

// The body byte at a given stream offset is a letter cycling a..z; offset 27 gives 'b'. Any slice
// can therefore be checked against where it sits in the stream.
char Pattern(int64_t offset) { return static_cast<char>('a' + offset % 26); }

std::string PatternText(int64_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) s[static_cast<size_t>(i)] = Pattern(i);
  return s;
}

// /reset, /ignore (body left unread), /stream (3 MiB), /cut (1000 bytes announced,
// 100 sent); anything else echoes method, target and body, and x-test as x-echo.
void TestHandler(Request& req, Response& res) {
  // reset tells the server to drop the connection with no answer. The client then sees ECONNRESET
  // and no bytes.
  if (req.target == "/reset") {
    res.reset = true;
    return;
  }
  // The body is left unread, so the server itself must drain it or close the connection.
  if (req.target == "/ignore") return res.SetContent("ignored", "text/plain");
  if (req.target == "/stream" || req.target == "/cut") {
    // /stream announces 3 << 20 = 3145728 bytes and /cut announces 1000. The provider fills each
    // requested window from its offset and always reports it full.
    res.SetProvider(req.target == "/cut" ? 1000 : 3 << 20, "application/octet-stream",
                    [](int64_t offset, char* buffer, size_t size) {
                      for (size_t i = 0; i < size; ++i) buffer[i] = Pattern(offset + static_cast<int64_t>(i));
                      return static_cast<ssize_t>(size);
                    });
    // The server stops after 100 body bytes even though the head still declares 1000.
    if (req.target == "/cut") res.cut_after = 100;
    return;
  }
  std::string body;
  // A false result, as with a broken chunk size, gives status 400. The answer still echoes what
  // arrived, which is why that case expects the body "PUT /echo ".
  bool ok = req.ReadBody([&](const char* data, size_t size) {
    body.append(data, size);
    return true;
  });
  res.status = ok ? 200 : 400;
  res.SetHeader("x-echo", req.HeaderValue("x-test"));
  res.SetContent(req.method + " " + req.target + " " + body, "text/plain");
}

struct Answer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // The search starts after a CRLF, so it never matches the status line. The name must match the
  // server's spelling exactly. An absent header gives "".
  std::string Header(const std::string& name) const {
    std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// A raw client connection that reads answers one by one.
class RawConnection {
 public:
  // If connect fails, connected_ stays false. The test after Stop relies on that.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval guard{30, 0};  // keeps a broken server from hanging the test run
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE. A short write
    // also counts as a failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next answer; none when the connection ended first. A HEAD answer has no body.
  std::optional<Answer> Read(bool head_request = false) {
    size_t end;
    // Any bytes after the blank line stay in buffer_, so pipelined answers can be read one at a
    // time.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Answer a;
    a.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // The status is read from fixed offset 9, just past "HTTP/1.1 ".
    a.status = std::atoi(a.head.c_str() + 9);
    std::string declared = a.Header("Content-Length");
    // No body is read for HEAD, for a 1xx such as 100 Continue, or when Content-Length is absent.
    // The interim 100 answer therefore returns at once, and the next Read gets the final answer.
    size_t length = head_request || a.status < 200 || declared.empty() ? 0 : std::stoul(declared);
    while (buffer_.size() < length) {
      // A connection that ends early returns the partial body rather than nothing. This is how the
      // /cut test sees 100 of its 1000 bytes.
      if (!Fill()) {
        a.body = buffer_;  // cut short
        buffer_.clear();
        return a;
      }
    }
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }
  // True when the server closed (or reset) the connection; last_errno tells which.
  bool Ended() {
    // Discards anything that still arrives, until recv stops delivering.
    while (Fill()) {
    }
    return true;
  }
  // True once something (or the end) arrives within ms.
  bool Readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A close also makes the socket readable, so this reports the end as well as data.
    return ::poll(&p, 1, ms) > 0;
  }
  int last_errno() const { return last_errno_; }
  const std::string& unread() const { return buffer_; }

 private:
  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // 0 marks an orderly close (recv returned 0). A negative result keeps errno: ECONNRESET for
      // a reset, or EAGAIN/EWOULDBLOCK once the 30 s receive guard expires. Tests compare against
      // 0 to tell a server close from the guard.
      last_errno_ = n < 0 ? errno : 0;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  int last_errno_ = 0;
  std::string buffer_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() : server_(TestHandler) {
    // The error handler tags every answer the server makes on its own with x-refused, which sets
    // them apart from the handler's answers.
    server_.SetErrorHandler([](Request&, Response& res) { res.SetHeader("x-refused", "yes"); });
    // Port 0 lets the system choose a free port. If Listen fails, port_ stays 0 and every connect
    // in the tests fails.
    auto port = server_.Listen("localhost", 0);
    port_ = port ? *port : 0;
    server_.Start();
  }
  Server server_;
  int port_ = 0;
};

// kProbe shows whether a connection is still served after a case.
const std::string kProbe = "GET /probe HTTP/1.1\r\nHost: h\r\n\r\n";

struct Expected {
  int status;
  std::string body;
  bool head_request = false;
};

struct ExchangeCase {
  std::string name;
  std::string request;  // one or more requests sent at once
  std::vector<Expected> answers;
  bool keeps_connection;  // a further request on it is answered
};

// Each case gets a new connection, sends everything at once and reads the expected answers in
// order. It then sends kProbe: a kept connection must answer it, and a closed one must yield
// nothing.
TEST_F(HttpServerTest, RequestsAndAnswersOverOneConnection) {
  // 3 MiB is more than one read takes in, so the server must put the body together across reads.
  std::string big(3 << 20, 'z');
  // A Content-Length body left unread is drained, but an unread chunked body closes the
  // connection. Any Transfer-Encoding other than a single "chunked" gives 501. The exceptions are
  // "chunked" given twice and an empty value, which give 400. A 70 KiB header gives 431. The
  // broken chunk size is the only refusal whose body comes from the handler, because the head was
  // accepted and only ReadBody failed.
  const std::vector<ExchangeCase> cases = {
      {"content-length body", "PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       {{200, "PUT /echo hello"}}, true},
      {"large body in many reads",
       "PUT /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       {{200, "PUT /echo " + big}}, true},
      {"chunked body with extension and trailer",
       "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6;name=v\r\n world\r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
       {{200, "POST /echo hello world0123456789"}}, true},
      {"two requests in one send",
       "GET /echo?a=1 HTTP/1.1\r\nHost: h\r\n\r\nDELETE /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok",
       {{200, "GET /echo?a=1 "}, {200, "DELETE /echo ok"}}, true},
      {"unread body is drained",
       "PUT /ignore HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789GET /echo HTTP/1.1\r\nHost: h\r\n\r\n",
       {{200, "ignored"}, {200, "GET /echo "}}, true},
      {"unread chunked body closes",
       "PUT /ignore HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {{200, "ignored"}}, false},
      {"Connection: close is honoured", "GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       {{200, "GET /echo "}}, false},
      {"HTTP/1.0 closes by default", "GET /echo HTTP/1.0\r\n\r\n", {{200, "GET /echo "}}, false},
      {"headers too large", "GET /echo HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 << 10, 'b') + "\r\n\r\n",
       {{431, ""}}, false},
      {"folded header line", "GET /echo HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", {{400, ""}}, false},
      {"malformed request line", "GARBAGE\r\n\r\n", {{400, ""}}, false},
      {"bad Content-Length", "PUT /echo HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", {{400, ""}}, false},
      {"unknown transfer coding", "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       {{501, ""}}, false},
      {"unknown transfer coding beside a length",
       "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", {{501, ""}}, false},
      {"coding under chunked",
       "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {{501, ""}}, false},
      {"coding that merely ends in chunked",
       "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {{501, ""}}, false},
      {"second Transfer-Encoding header",
       "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       {{501, ""}}, false},
      {"chunked twice",
       "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {{400, ""}}, false},
      {"empty Transfer-Encoding", "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: \r\n\r\n", {{400, ""}}, false},
      {"bare LF line ends", "GET /echo HTTP/1.1\nHost: h\n\n", {{400, ""}}, false},
      {"one header ended by a bare LF", "GET /echo HTTP/1.1\r\nHost: h\n\r\n", {{400, ""}}, false},
      {"bare CR inside a header", "GET /echo HTTP/1.1\r\nX-A: a\rb\r\n\r\n", {{400, ""}}, false},
      {"broken chunk size",
       "PUT /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       {{400, "PUT /echo "}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send(c.request));
    for (const auto& want : c.answers) {
      auto got = conn.Read(want.head_request);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->status, want.status);
      // Server-made refusals have no body to compare. They are recognised by the x-refused tag and
      // Connection: close.
      if (want.status >= 400 && want.body.empty()) {
        EXPECT_EQ(got->Header("x-refused"), "yes");
        EXPECT_EQ(got->Header("Connection"), "close");
      } else {
        // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch on a 3 MiB body prints only its size and
        // first 80 bytes.
        EXPECT_TRUE(got->body == want.body) << got->body.size() << " bytes: " << got->body.substr(0, 80);
      }
    }
    if (c.keeps_connection) {
      ASSERT_TRUE(conn.Send(kProbe));
      auto probe = conn.Read();
      ASSERT_TRUE(probe.has_value());
      EXPECT_EQ(probe->body, "GET /probe ");
    } else {
      // The send result is ignored, since the server may already have closed.
      conn.Send(kProbe);
      EXPECT_FALSE(conn.Read().has_value());
    }
  }
}

TEST_F(HttpServerTest, HeaderValuesArriveAsSent) {
  // Percent signs and '+' must arrive undecoded. Only the spaces and tabs around a value are
  // dropped, so "  padded\t" comes back as "padded".
  for (std::string value : {"/b1/a%20b%2Fc", "%zz%", "a+b=c;d", "  padded\t"}) {
    SCOPED_TRACE(value);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send("GET /echo HTTP/1.1\r\nHost: h\r\nX-Test: " + value + "\r\n\r\n"));
    auto got = conn.Read();
    ASSERT_TRUE(got.has_value());
    // Only the whitespace around a value is not part of it.
    size_t first = value.find_first_not_of(" \t");
    EXPECT_EQ(got->Header("x-echo"), value.substr(first, value.find_last_not_of(" \t") - first + 1));
  }
}

TEST_F(HttpServerTest, HeadAnswerKeepsDeclaredLength) {
  RawConnection conn(port_);
  // HEAD and the probe are pipelined. Any body bytes sent after the HEAD answer would be read as
  // the probe's head.
  ASSERT_TRUE(conn.Send("HEAD /echo HTTP/1.1\r\nHost: h\r\n\r\n" + kProbe));
  auto head = conn.Read(true);
  ASSERT_TRUE(head.has_value());
  // 11 is the length the matching GET body would have.
  EXPECT_EQ(head->Header("Content-Length"), "11");  // "HEAD /echo "
  auto probe = conn.Read();
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->body, "GET /probe ");
}

TEST_F(HttpServerTest, ContinueIsSentOnlyWhenTheBodyIsRead) {
  RawConnection conn(port_);
  // The server sends 100 Continue only once the handler starts reading the body. Only after that
  // does the client send the four bytes.
  ASSERT_TRUE(conn.Send("PUT /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  auto interim = conn.Read();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.Send("data"));
  auto final_answer = conn.Read();
  ASSERT_TRUE(final_answer.has_value());
  EXPECT_EQ(final_answer->body, "PUT /echo data");

  // Refused without reading: no 100, and the connection ends after the answer.
  RawConnection refused(port_);
  // /ignore never reads the body, so no 100 is sent. Four bytes may still come, so the server
  // closes after its answer.
  ASSERT_TRUE(refused.Send("PUT /ignore HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  auto answer = refused.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ignored");
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_FALSE(refused.Read().has_value());
}

TEST_F(HttpServerTest, StreamedCutAndResetAnswers) {
  RawConnection stream(port_);
  ASSERT_TRUE(stream.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto streamed = stream.Read();
  ASSERT_TRUE(streamed.has_value());
  // 3 << 20 = 3145728 bytes, each matched against its pattern offset.
  EXPECT_EQ(streamed->body.size(), size_t{3} << 20);
  EXPECT_TRUE(streamed->body == PatternText(3 << 20));

  RawConnection cut(port_);
  ASSERT_TRUE(cut.Send("GET /cut HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto partial = cut.Read();
  ASSERT_TRUE(partial.has_value());
  // The head keeps the announced 1000 while only the first 100 pattern bytes arrive before the
  // close.
  EXPECT_EQ(partial->Header("Content-Length"), "1000");
  EXPECT_EQ(partial->body, PatternText(100));

  RawConnection reset(port_);
  ASSERT_TRUE(reset.Send("GET /reset HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_FALSE(reset.Read().has_value());
  EXPECT_EQ(reset.last_errno(), ECONNRESET);
  // The reset comes with no status line and no partial bytes.
  EXPECT_TRUE(reset.unread().empty());
}

TEST_F(HttpServerTest, StopEndsIdleKeepAliveConnections) {
  RawConnection idle(port_);
  ASSERT_TRUE(idle.Send(kProbe));
  ASSERT_TRUE(idle.Read().has_value());
  // Stop closes the idle keep-alive connection with an orderly close and stops listening, so a new
  // connect fails.
  server_.Stop();
  EXPECT_FALSE(idle.Read().has_value());
  EXPECT_EQ(idle.last_errno(), 0);  // an orderly close
  RawConnection late(port_);
  EXPECT_FALSE(late.connected());
}

TEST_F(HttpServerTest, HeadsArrivingInPiecesAreAssembled) {
  RawConnection conn(port_);
  // Split inside a line end, then a pipelined head cut short behind a whole request.
  ASSERT_TRUE(conn.Send("GET /echo HTTP/1.1\r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The "Ho" of the second head must be kept and joined with the rest sent later.
  ASSERT_TRUE(conn.Send("\nHost: h\r\nX-Test: one\r\n\r\nGET /echo HTTP/1.1\r\nHo"));
  auto first = conn.Read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Header("x-echo"), "one");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(conn.Send("st: h\r\nX-Test: two\r\n\r\n"));
  auto second = conn.Read();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->Header("x-echo"), "two");
}

// A server with the test handler and chosen limits on a free loopback port.
struct TestServer {
  explicit TestServer(ServerOptions options) : server(TestHandler, options) {
    server.SetErrorHandler([](Request&, Response& res) { res.SetHeader("x-refused", "yes"); });
    auto p = server.Listen("localhost", 0);
    port = p ? *p : 0;
    server.Start();
  }
  Server server;
  int port = 0;
};

TEST(HttpServerLimits, WaitingConnectionsDoNotHoldServingThreads) {
  ServerOptions options;
  // There are 80 connections that hold a half head or nothing, against a limit of 2, yet a new
  // request is still answered. Waiting connections therefore do not take up that limit.
  options.max_connections = 2;
  // Far beyond the test's own patience: the fresh request must not depend on
  // the slow ones being cut off.
  options.header_timeout_ms = 120000;
  options.idle_timeout_ms = 120000;
  TestServer s(options);
  std::vector<std::unique_ptr<RawConnection>> half_heads;
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 40; ++i) {
    half_heads.push_back(std::make_unique<RawConnection>(s.port));
    ASSERT_TRUE(half_heads.back()->Send("GET /echo HTTP/1.1\r\nHost: h\r\nX-Test: "));
    silent.push_back(std::make_unique<RawConnection>(s.port));
    ASSERT_TRUE(silent.back()->connected());
  }
  RawConnection fresh(s.port);
  ASSERT_TRUE(fresh.Send(kProbe));
  auto answer = fresh.Read();  // RawConnection's 30 s guard is the generous upper wait
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "GET /probe ");

  // The waiting ones are still open and are served once they get to it.
  ASSERT_TRUE(half_heads.front()->Send("late\r\n\r\n"));
  auto late = half_heads.front()->Read();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->Header("x-echo"), "late");
  ASSERT_TRUE(silent.back()->Send(kProbe));
  auto woken = silent.back()->Read();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->body, "GET /probe ");
}

TEST(HttpServerLimits, TricklingHeadIsCutOffAtTheHeaderLimit) {
  ServerOptions options;
  // The 1 s limit covers the whole head, not each read.
  options.header_timeout_ms = 1000;
  TestServer s(options);
  RawConnection trickler(s.port);
  ASSERT_TRUE(trickler.Send("GET /echo HTTP/1.1\r\n"));
  // A byte every 50 ms: a limit on each read alone would never fire.
  const std::string line = "X-Slow: 1\r\n";
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // One byte goes out every 50 ms. The loop stops when a send fails, when the server writes
  // something, or at the 20 s cap.
  for (size_t i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
    if (!trickler.Send(line.substr(i % line.size(), 1)) || trickler.Readable(50)) break;
  }
  auto answer = trickler.Read();
  ASSERT_TRUE(answer.has_value());
  // The server answers 408 itself, with Connection: close and the x-refused tag, and then the
  // connection ends.
  EXPECT_EQ(answer->status, 408);
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_EQ(answer->Header("x-refused"), "yes");
  EXPECT_TRUE(trickler.Ended());
}

TEST(HttpServerLimits, IdleConnectionsCloseAfterTheIdleLimit) {
  ServerOptions options;
  // Both connections must close, the one after a finished request and the one that never sent,
  // well within the 30 s guard, with recv returning 0.
  options.idle_timeout_ms = 300;
  TestServer s(options);
  RawConnection kept(s.port);
  ASSERT_TRUE(kept.Send(kProbe));
  ASSERT_TRUE(kept.Read().has_value());
  RawConnection never_sent(s.port);
  ASSERT_TRUE(never_sent.connected());
  for (RawConnection* conn : {&kept, &never_sent}) {
    EXPECT_FALSE(conn->Read().has_value());
    EXPECT_EQ(conn->last_errno(), 0);  // an orderly close, not the test's guard
  }
}

TEST(HttpServerLimits, AtTheConnectionLimitTheLongestIdleMakesRoom) {
  ServerOptions options;
  // Three connections fill max_open 3: an idle one, one in the middle of a head, and a newer idle
  // one. The fourth must be admitted by closing the longest-idle connection, which is oldest.
  options.max_open = 3;
  options.idle_timeout_ms = 120000;
  options.header_timeout_ms = 120000;
  TestServer s(options);
  RawConnection oldest(s.port);
  ASSERT_TRUE(oldest.connected());
  RawConnection sending(s.port);
  ASSERT_TRUE(sending.Send("GET /echo HTTP/1.1\r\nX-Test: "));
  RawConnection idle(s.port);
  ASSERT_TRUE(idle.connected());

  RawConnection fresh(s.port);
  ASSERT_TRUE(fresh.Send(kProbe));
  auto answer = fresh.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "GET /probe ");
  // oldest ends in an orderly close.
  EXPECT_FALSE(oldest.Read().has_value());
  EXPECT_EQ(oldest.last_errno(), 0);

  // The connection in the middle of a head and the newer idle one both survive and are still
  // served.
  ASSERT_TRUE(sending.Send("kept\r\n\r\n"));
  auto kept = sending.Read();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Header("x-echo"), "kept");
  ASSERT_TRUE(idle.Send(kProbe));
  EXPECT_TRUE(idle.Read().has_value());
}

}  // namespace
}  // namespace emu::http
