// A slow link on loopback: listens on 127.0.0.1, forwards every connection to
// one loopback target and gives each direction the delay and the bandwidth of
// a wide-area path. Each byte reaches the other side RTT/2 after it was sent;
// a new connection waits one RTT before its first byte goes on (the handshake
// a real link costs); each direction is paced, over all connections together,
// to the bandwidth given. Needs no root and no kernel queueing discipline.
//
// usage: rz_bench_wan_relay TARGET_PORT RTT_MS MBIT_PER_S [LISTEN_PORT=0]
// Prints "wan-relay: listening on 127.0.0.1:PORT" once it accepts; ends on
// SIGINT or SIGTERM. A bandwidth of 0 means unlimited.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 64 * 1024;
// Bytes in flight per direction of one connection; beyond it the reader stops
// reading, so a slow receiver pushes back on the sender as TCP would.
constexpr size_t kMaxQueued = 8 * 1024 * 1024;

// Paces one direction of the link over all its connections: a chunk leaves
// when the link has finished sending the ones before it.
class Pacer {
 public:
  explicit Pacer(double bytesPerSecond) : rate_(bytesPerSecond) {}
  // The time at which n bytes, offered now, have gone over the link.
  Clock::time_point Take(size_t n) {
    if (rate_ <= 0) return Clock::now();
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    if (next_ < now) next_ = now;
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / rate_));
    return next_;
  }

 private:
  double rate_;
  std::mutex mu_;
  Clock::time_point next_{};
};

struct Chunk {
  Clock::time_point due;
  std::vector<char> data;  // empty: the sender closed its side
};

// One direction of one connection: a reader that timestamps what arrives and
// a writer that hands it on when it is due.
class Direction {
 public:
  Direction(int from, int to, Clock::duration delay, Pacer& pacer, Clock::time_point start)
      : from_(from), to_(to), delay_(delay), pacer_(pacer), start_(start) {}

  void Read() {
    std::this_thread::sleep_until(start_);
    for (;;) {
      std::vector<char> buf(kChunk);
      const ssize_t got = ::recv(from_, buf.data(), buf.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        Push({Clock::now() + delay_, {}}, got < 0);
        return;
      }
      buf.resize(static_cast<size_t>(got));
      const auto sent = pacer_.Take(buf.size());
      std::this_thread::sleep_until(sent);
      Push({sent + delay_, std::move(buf)}, false);
      if (Broken()) return;
    }
  }

  void Write() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || broken_; });
        if (broken_ && queue_.empty()) break;
        chunk = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= chunk.data.size();
        cv_.notify_all();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.data.empty()) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      size_t off = 0;
      while (off < chunk.data.size()) {
        const ssize_t n = ::send(to_, chunk.data.data() + off, chunk.data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          Break();
          return;
        }
        off += static_cast<size_t>(n);
      }
    }
    Break();
  }

  // A reset or failed write on either side ends both directions at once.
  void Break() {
    {
      std::lock_guard lock(mu_);
      broken_ = true;
    }
    cv_.notify_all();
    ::shutdown(from_, SHUT_RDWR);
    ::shutdown(to_, SHUT_RDWR);
  }

  bool Broken() {
    std::lock_guard lock(mu_);
    return broken_;
  }

 private:
  void Push(Chunk chunk, bool reset) {
    if (reset) {
      Break();
      return;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return queued_ < kMaxQueued || broken_; });
    queued_ += chunk.data.size();
    queue_.push_back(std::move(chunk));
    cv_.notify_all();
  }

  int from_, to_;
  Clock::duration delay_;
  Pacer& pacer_;
  Clock::time_point start_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  size_t queued_ = 0;
  bool broken_ = false;
};

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Serve(int client, int targetPort, Clock::duration rtt, Pacer& up, Pacer& down) {
  const auto accepted = Clock::now();
  const int server = ConnectTo(targetPort);
  if (server < 0) {
    ::close(client);
    return;
  }
  NoDelay(client);
  NoDelay(server);
  // The client's first bytes leave after the handshake's round trip.
  auto toServer = std::make_shared<Direction>(client, server, rtt / 2, up, accepted + rtt);
  auto toClient = std::make_shared<Direction>(server, client, rtt / 2, down, accepted);
  std::vector<std::thread> threads;
  threads.emplace_back([=] { toServer->Read(); });
  threads.emplace_back([=] { toServer->Write(); });
  threads.emplace_back([=] { toClient->Read(); });
  threads.emplace_back([=] { toClient->Write(); });
  for (auto& t : threads) t.join();
  ::close(client);
  ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s TARGET_PORT RTT_MS MBIT_PER_S [LISTEN_PORT=0]\n", argv[0]);
    return 2;
  }
  const int targetPort = std::atoi(argv[1]);
  const double rttMs = std::atof(argv[2]);
  const double mbit = std::atof(argv[3]);
  const int listenPort = argc == 5 ? std::atoi(argv[4]) : 0;
  if (targetPort <= 0 || targetPort > 65535 || rttMs < 0 || mbit < 0 || listenPort < 0 || listenPort > 65535) {
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listenPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 1024) != 0) {
    std::perror("wan-relay: listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("wan-relay: listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  const auto rtt = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(rttMs));
  const double bytesPerSecond = mbit * 1e6 / 8;
  Pacer up(bytesPerSecond), down(bytesPerSecond);
  for (;;) {
    const int client = ::accept(lfd, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("wan-relay: accept");
      return 1;
    }
    std::thread([=, &up, &down] { Serve(client, targetPort, rtt, up, down); }).detach();
  }
}
