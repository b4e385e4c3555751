// mox-emulator: serves the MOX storage API on one endpoint per region, plus an
// optional admin endpoint, until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "args.h"
#include "service.h"

namespace {

// Exposes the listening socket so its backlog can be raised past the library's
// small default; many clients connect at once.
class Server : public httplib::Server {
 public:
  int listening_socket() const { return svr_sock_; }
};

struct Listener {
  std::string label;  // "region NAME" or "admin"
  emu::Endpoint endpoint;
  std::unique_ptr<Server> server;
  int port = 0;
};

void Configure(Server& server, int threads) {
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(60);
  server.set_write_timeout(60);
  server.set_tcp_nodelay(true);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = emu::ParseArgs(args);
  if (!options) {
    if (options.error().text().empty()) {
      std::fputs(emu::kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "mox-emulator: %s\n%s", options.error().text().c_str(), emu::kUsage);
    return 2;
  }

  // Every thread inherits the blocked signals; only the main thread takes them, with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto store = emu::Store::Open(options->data_dir);
  if (!store) {
    std::fprintf(stderr, "mox-emulator: %s\n", store.error().text().c_str());
    return 1;
  }
  emu::ServiceContext context{**store, options->keys, {}, {}, {}, [] { return static_cast<int64_t>(std::time(nullptr)); }};
  for (const auto& r : options->regions) context.regions.push_back(r.name);

  std::vector<Listener> listeners;
  for (const auto& r : options->regions) {
    Listener l{"region " + r.name, r.endpoint, std::make_unique<Server>(), 0};
    Configure(*l.server, options->threads);
    emu::InstallRegion(*l.server, r.name, context);
    listeners.push_back(std::move(l));
  }
  if (options->has_admin) {
    Listener l{"admin", options->admin, std::make_unique<Server>(), 0};
    Configure(*l.server, 8 + 0 * options->threads);
    emu::InstallAdmin(*l.server, context);
    listeners.push_back(std::move(l));
  }

  for (auto& l : listeners) {
    // "localhost" may resolve to ::1 first; the emulator promises 127.0.0.1 behind it.
    std::string bind_host = l.endpoint.host == "localhost" ? "127.0.0.1" : l.endpoint.host;
    if (l.endpoint.port == 0) {
      l.port = l.server->bind_to_any_port(bind_host);
    } else {
      l.port = l.server->bind_to_port(bind_host, l.endpoint.port) ? l.endpoint.port : -1;
    }
    if (l.port <= 0) {
      std::fprintf(stderr, "mox-emulator: cannot listen on %s:%d for %s\n", l.endpoint.host.c_str(),
                   l.endpoint.port, l.label.c_str());
      return 1;
    }
    ::listen(l.server->listening_socket(), 1024);
  }

  std::vector<std::thread> threads;
  for (auto& l : listeners) {
    threads.emplace_back([server = l.server.get()] { server->listen_after_bind(); });
  }
  for (const auto& l : listeners) {
    bool v6 = l.endpoint.host.find(':') != std::string::npos;
    std::printf("mox-emulator: %s on http://%s%s%s:%d\n", l.label.c_str(), v6 ? "[" : "", l.endpoint.host.c_str(),
                v6 ? "]" : "", l.port);
  }
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  for (auto& l : listeners) l.server->stop();
  for (auto& t : threads) t.join();
  return 0;
}
