#include "sdk/http/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sdk/http/curl_library.h"
#include "sdk/http/uri.h"

namespace rz::sdk::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutSeconds = 30;
constexpr auto kResponseHeaderTimeout = std::chrono::seconds(60);
// A read or write that makes no progress this long fails the exchange.
constexpr long kStallSeconds = 600;
constexpr long kMaxRedirects = 10;
// libcurl caps the cache as a whole, not per host; the program talks to a
// handful of hosts, so the cap is what matters for parallel part transfers.
constexpr long kMaxIdleConnections = 500;
// Answer bytes held ahead of the reader; beyond this the transfer pauses.
constexpr size_t kBodyBufferLimit = 1 << 20;
constexpr size_t kDrainOnCloseLimit = 256 * 1024;
// A body in memory up to this size goes out with the head in one write (curl
// joins them below 64 KiB), which spares both ends a wake-up per request.
constexpr int64_t kOneWriteUpTo = 64 * 1024;
// Larger bodies are read and sent through a buffer of this size: curl's 64 KiB
// default costs a send and often a poll per 40 KiB of a part.
constexpr long kUploadBuffer = 512L << 10;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { Curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// A curl share handle holding the connection cache, DNS cache and TLS
// sessions; one mutex per kind of shared data.
class Share {
 public:
  Share() : handle_(Curl().share_init()) {
    Curl().share_setopt(handle_, CURLSHOPT_USERDATA, this);
    Curl().share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    Curl().share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    Curl().share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    Curl().share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    Curl().share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { Curl().share_cleanup(handle_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* get() const { return handle_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutexes_[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->mutexes_[data].unlock(); }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// A multi handle with its easy handle, kept from one exchange to the next:
// making them costs allocations and, for the multi handle, a socket pair.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::shared_ptr<Share> share;  // the easy handle may still be attached to it

  explicit operator bool() const { return multi != nullptr && easy != nullptr; }
  void Destroy() {
    if (easy != nullptr) Curl().easy_cleanup(easy);
    if (multi != nullptr) Curl().multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
    share.reset();
  }
};

// The process-wide pool: every client of the run reuses the same connections.
// Dropping idle connections swaps in a fresh share;
// the old one (and every connection in it) goes when its last exchange ends.
class Pool {
 public:
  static Pool& Instance() {
    static Pool* pool = new Pool();  // never destroyed: worker threads may still send at exit
    return *pool;
  }
  std::shared_ptr<Share> Current() {
    std::lock_guard lock(mu_);
    return current_;
  }
  void Reset() {
    auto fresh = std::make_shared<Share>();
    std::shared_ptr<Share> old;
    std::vector<Handles> stale;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(current_, std::move(fresh));
      stale = std::exchange(spare_, {});
    }
    for (Handles& h : stale) h.Destroy();
  }
  // Handles for a new exchange on the current share: kept ones when there are,
  // else new ones; empty when curl cannot make them.
  Handles Take() {
    Handles h;
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        h = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (h) {
      Curl().easy_reset(h.easy);
    } else {
      h.multi = Curl().multi_init();
      h.easy = Curl().easy_init();
      if (!h) {
        h.Destroy();
        return h;
      }
      Curl().multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    }
    return h;
  }
  // Keeps the handles of a finished exchange (its easy handle out of the multi
  // one) unless the pool has dropped their share meanwhile.
  void Give(Handles h) {
    {
      std::lock_guard lock(mu_);
      if (h.share == current_ && spare_.size() < kSpareHandles) {
        spare_.push_back(std::move(h));
        return;
      }
    }
    h.Destroy();
  }

 private:
  // More than the threads that send at once is of no use.
  static constexpr size_t kSpareHandles = 64;
  Pool() {
    GlobalInit();
    current_ = std::make_shared<Share>();
  }
  std::mutex mu_;
  std::shared_ptr<Share> current_;
  std::vector<Handles> spare_;
};

// Path escaping for the request line: sub-delimiters that are legal
// in a path stay, everything else outside the unreserved set is encoded.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string TitleCase(std::string_view method) {
  std::string out = ToLower(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool IsFollowedRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// One exchange: its easy handle driven by a multi handle of its own on the
// calling thread, so nothing runs in the background and the caller's reads
// pull the body off the socket.
struct Exchange {
  std::shared_ptr<Share> share;  // first member: released after the handles
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::shared_ptr<Share> easy_share;  // the share easy was attached to before this exchange
  curl_slist* header_list = nullptr;
  std::string method;
  std::string url;

  Stream body;
  int64_t length = 0;
  int64_t to_send = 0;
  std::optional<Error> body_error;
  std::optional<Clock::time_point> sent_at;
  bool in_one_write = false;  // the body went to curl as one piece of memory

  RawResponse raw;
  int block_status = 0;
  bool headers_done = false;

  std::string buffer;
  size_t buffer_pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    // Taken out of the multi handle before it has finished, the transfer's
    // connection is closed rather than kept.
    if (easy != nullptr && multi != nullptr) Curl().multi_remove_handle(multi, easy);
    Pool::Instance().Give(Handles{multi, easy, share});
    Curl().slist_free_all(header_list);
  }

  // Lets curl do what it can now; with wait, first waits (at most a second)
  // for the socket or curl's next timer.
  void Step(bool wait) {
    if (wait) {
      long timeout = 1000;
      long next = -1;
      Curl().multi_timeout(multi, &next);
      if (next >= 0 && next < timeout) timeout = next;
      if (timeout > 0) Curl().multi_poll(multi, nullptr, 0, static_cast<int>(timeout), nullptr);
    }
    int running = 0;
    Curl().multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = Curl().multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  std::string FailureText() const {
    std::string reason;
    if (body_error) reason = body_error->text();
    else if (errbuf[0] != '\0') reason = errbuf;
    else if (result != CURLE_OK) reason = Curl().easy_strerror(result);
    else reason = "connection closed before the answer's headers";
    return fmt::format("{} \"{}\": {}", TitleCase(method), url, reason);
  }

  static size_t OnRead(char* buf, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t want = size * count;
    if (ex->to_send <= 0 || !ex->body) {
      if (!ex->sent_at) ex->sent_at = Clock::now();
      return 0;
    }
    if (static_cast<int64_t>(want) > ex->to_send) want = static_cast<size_t>(ex->to_send);
    auto n = ex->body->Read(buf, want);
    if (!n) {
      ex->body_error = n.error();
      return CURL_READFUNC_ABORT;
    }
    if (*n == 0) {
      ex->body_error = Error::Message("request body ended before its declared length");
      return CURL_READFUNC_ABORT;
    }
    ex->to_send -= static_cast<int64_t>(*n);
    if (ex->to_send == 0) ex->sent_at = Clock::now();
    return *n;
  }

  // A redirect sends the body again; only a body that can start over can.
  static int OnSeek(void* user, curl_off_t offset, int origin) {
    auto* ex = static_cast<Exchange*>(user);
    if (offset != 0 || origin != SEEK_SET || !ex->body || !ex->body->CanRewind() || !ex->body->Rewind()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    ex->to_send = ex->length;
    ex->sent_at.reset();
    return CURL_SEEKFUNC_OK;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t len = size * count;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      ex->raw.header.clear();
      auto space = line.find(' ');
      ex->raw.proto = std::string(line.substr(0, space));
      std::string_view rest = space == std::string_view::npos ? std::string_view() : Trim(line.substr(space + 1));
      ex->raw.status = std::string(rest);
      int code = 0;
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), code);
      ex->block_status = code;
      ex->raw.status_code = code;
    } else if (line.empty()) {
      bool redirect = IsFollowedRedirect(ex->block_status);
      if (redirect) {
        redirect = false;
        for (const auto& [name, value] : ex->raw.header) redirect |= name == "Location";
      }
      if (ex->block_status >= 200 && !redirect) ex->headers_done = true;
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!ex->raw.header.empty()) {
        auto& value = ex->raw.header.back().second;
        value += ' ';
        value += Trim(line);
      }
    } else {
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        ex->raw.header.emplace_back(CanonicalHeaderKey(line.substr(0, colon)),
                                    std::string(Trim(line.substr(colon + 1))));
      }
    }
    return len;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t len = size * count;
    ex->headers_done = true;
    if (ex->buffer.size() - ex->buffer_pos >= kBodyBufferLimit) {
      ex->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (ex->buffer_pos == ex->buffer.size()) {
      ex->buffer.clear();
      ex->buffer_pos = 0;
    }
    ex->buffer.append(data, len);
    return len;
  }
};

// The answer's body: pulls bytes off the exchange as the caller reads.
class BodyReader : public ReadCloser {
 public:
  explicit BodyReader(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}
  ~BodyReader() override { Close(); }

  Result<size_t> Read(char* buf, size_t size) override {
    if (!ex_) return std::unexpected(Error::Message("http: read on closed response body"));
    if (size == 0) return 0;
    while (ex_->buffer_pos == ex_->buffer.size()) {
      ex_->buffer.clear();
      ex_->buffer_pos = 0;
      if (ex_->paused) {
        ex_->paused = false;
        Curl().easy_pause(ex_->easy, CURLPAUSE_CONT);
        continue;
      }
      if (ex_->done) {
        if (ex_->result != CURLE_OK) return std::unexpected(Error::Transport(ex_->FailureText()));
        return 0;
      }
      ex_->Step(true);
    }
    size_t n = std::min(size, ex_->buffer.size() - ex_->buffer_pos);
    std::memcpy(buf, ex_->buffer.data() + ex_->buffer_pos, n);
    ex_->buffer_pos += n;
    return n;
  }

  // A short rest that has already arrived is drained so that the connection
  // can be reused; anything more is cut off with the connection. Never waits.
  void Close() override {
    if (!ex_) return;
    size_t drained = 0;
    while (!ex_->done && drained < kDrainOnCloseLimit) {
      drained += ex_->buffer.size() - ex_->buffer_pos;
      ex_->buffer.clear();
      ex_->buffer_pos = 0;
      if (ex_->paused) {
        ex_->paused = false;
        Curl().easy_pause(ex_->easy, CURLPAUSE_CONT);
      }
      ex_->Step(false);
      if (ex_->buffer.empty()) break;
    }
    ex_.reset();
  }

 private:
  std::shared_ptr<Exchange> ex_;
};

bool HasHeader(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.Headers())
    if (EqualFold(key, name)) return true;
  return false;
}

bool AsksForGzip(const Request& request) {
  return request.Method() != "HEAD" && !request.AsStored() && !HasHeader(request, "Range") &&
         !HasHeader(request, "Accept-Encoding");
}

// Builds the easy handle.
void Setup(Exchange& ex, const Request& request) {
  CURL* h = ex.easy;
  std::string path = request.Uri().empty() ? "/" : EscapePath(request.Uri());
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  ex.url = request.Protocol() + "://" + request.Host() + path;
  std::string query = request.QueryString();
  if (!query.empty()) {
    ex.url += '?';
    ex.url += query;
  }

  Curl().easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  // Object keys may hold "." and ".." segments; squashing them would address
  // another object than the one signed for.
  Curl().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  Curl().easy_setopt(h, CURLOPT_SHARE, ex.share->get());
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, ex.errbuf);
  Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  Curl().easy_setopt(h, CURLOPT_MAXAGE_CONN, kStallSeconds);
  Curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  Curl().easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
  Curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Curl().easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
  if (request.Timeout() > 0) Curl().easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.Timeout()));
  // An empty proxy also keeps curl away from the *_proxy environment variables.
  Curl().easy_setopt(h, CURLOPT_PROXY, request.ProxyUrl().c_str());

  const std::string& method = request.Method();
  bool has_body = request.Body() != nullptr;
  if (method == "HEAD") {
    Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body || method == "PUT" || method == "POST") {
    ex.body = request.Body();
    ex.length = has_body ? std::max<int64_t>(request.Length(), 0) : 0;
    ex.to_send = ex.length;
    std::optional<std::string_view> held = has_body ? ex.body->Unread() : std::string_view();
    if (held && ex.length <= kOneWriteUpTo && static_cast<int64_t>(held->size()) >= ex.length) {
      // curl sends these bytes itself, again after a redirect; the request's
      // stream keeps them alive. Redirects keep the method, as for uploads.
      ex.to_send = 0;
      Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.length));
      Curl().easy_setopt(h, CURLOPT_POSTFIELDS, held->empty() ? "" : held->data());
      Curl().easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
      Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      ex.in_one_write = true;
    } else {
      Curl().easy_setopt(h, CURLOPT_UPLOAD, 1L);
      Curl().easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.to_send));
      if (ex.length > kOneWriteUpTo) Curl().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      Curl().easy_setopt(h, CURLOPT_READFUNCTION, &Exchange::OnRead);
      Curl().easy_setopt(h, CURLOPT_READDATA, &ex);
      Curl().easy_setopt(h, CURLOPT_SEEKFUNCTION, &Exchange::OnSeek);
      Curl().easy_setopt(h, CURLOPT_SEEKDATA, &ex);
      if (method != "PUT") Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (method != "GET" && !method.empty()) {
    Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Ask for gzip where a decoded body cannot confuse anyone: not for HEAD,
  // not for ranges, not when the caller chose an encoding or wants the bytes
  // as stored; curl decodes it.
  if (AsksForGzip(request)) {
    Curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  }

  for (const auto& [name, value] : request.Headers()) {
    // The line for Host comes from the URL and Content-Length from the length.
    if (EqualFold(name, "Host") || EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
        EqualFold(name, "Trailer")) {
      continue;
    }
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    ex.header_list = Curl().slist_append(ex.header_list, line.c_str());
  }
  // Bytes handed over whole would otherwise be labelled as a form.
  if (ex.in_one_write && !HasHeader(request, "Content-Type")) {
    ex.header_list = Curl().slist_append(ex.header_list, "Content-Type:");
  }
  // curl would add "Expect: 100-continue" to uploads and "Accept: */*" to all.
  if (!HasHeader(request, "Expect")) ex.header_list = Curl().slist_append(ex.header_list, "Expect:");
  if (!HasHeader(request, "Accept")) ex.header_list = Curl().slist_append(ex.header_list, "Accept:");
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, ex.header_list);

  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &ex);
}

}  // namespace

Result<Response> Execute(const Request& request) {
  // curl reads the URL as a C string: an endpoint with a NUL would be cut
  // short and the exchange would go elsewhere.
  if (Error refused = CheckEndpoint(request.Endpoint())) return std::unexpected(refused);
  if (auto loaded = LoadCurlLibrary(); !loaded) return std::unexpected(Error::Transport(loaded.error()));
  Pool& pool = Pool::Instance();
  Handles handles = pool.Take();
  if (!handles) return std::unexpected(Error::Transport("curl: out of memory"));
  auto ex = std::make_shared<Exchange>();
  ex->share = pool.Current();
  ex->easy_share = std::move(handles.share);
  ex->method = request.Method();
  ex->multi = handles.multi;
  ex->easy = handles.easy;
  Setup(*ex, request);
  ex->easy_share.reset();  // Setup has moved the easy handle over to the current share

  auto start = Clock::now();
  Curl().multi_add_handle(ex->multi, ex->easy);
  ex->Step(false);
  bool header_timeout = false;
  while (!ex->done && !ex->headers_done) {
    if (!ex->sent_at && ex->to_send == 0) {
      curl_off_t pretransfer = 0;
      Curl().easy_getinfo(ex->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0) ex->sent_at = Clock::now();
    }
    if (ex->sent_at && Clock::now() - *ex->sent_at > kResponseHeaderTimeout) {
      header_timeout = true;
      break;
    }
    ex->Step(true);
  }
  auto elapsed = Clock::now() - start;

  if (!ex->headers_done) {
    std::string text = header_timeout ? fmt::format("{} \"{}\": timeout awaiting response headers",
                                                    TitleCase(ex->method), ex->url)
                                      : ex->FailureText();
    ex.reset();
    pool.Reset();
    return std::unexpected(Error::Transport(std::move(text)));
  }
  if (ex->raw.status_code >= 400 && (ex->method == "PUT" || ex->method == "POST")) pool.Reset();

  RawResponse raw = std::move(ex->raw);
  ex->raw = RawResponse{};
  int64_t length = -1;
  bool gunzipped = false;
  for (const auto& [name, value] : raw.header) {
    if (name == "Content-Length" && length < 0) {
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && ptr == value.data() + value.size()) length = n;
    }
    if (name == "Content-Encoding" && EqualFold(value, "gzip") && AsksForGzip(request)) {
      gunzipped = true;
    }
  }
  if (gunzipped) {
    // The body is handed out decoded, so the encoded length means nothing.
    std::erase_if(raw.header, [](const auto& h) { return h.first == "Content-Encoding" || h.first == "Content-Length"; });
    length = -1;
  }
  raw.content_length = length;
  raw.body = std::make_shared<BodyReader>(std::move(ex));

  Response response;
  response.SetHttpResponse(std::move(raw));
  response.SetElapsedTime(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  return response;
}

}  // namespace rz::sdk::http
