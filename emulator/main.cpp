// mox-emulator: serves the MOX storage API on one endpoint per region, plus an
// optional admin endpoint, until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "args.h"
#include "service.h"
#include "write_config.h"

namespace {

struct Listener {
  std::string label;  // "region NAME" or "admin"
  emu::Endpoint endpoint;
  std::unique_ptr<emu::http::Server> server;
  int port = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The list of arguments excludes the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = emu::ParseArgs(args);
  if (!options) {
    // An error with empty text prints the usage to standard output and exits 0. Any other error
    // prints its text and the usage to standard error and exits 2.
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
  // The mask is set before any Server exists, so no thread is ever created without it, and a stop
  // signal stays pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writes to a socket whose peer has closed then fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // Refused before anything listens, so a mistaken folder costs nothing.
  if (!options->write_config_dir.empty()) {
    if (rz::Error refused = emu::CheckConfigFolder(options->write_config_dir)) {
      std::fprintf(stderr, "mox-emulator: %s\n", refused.text().c_str());
      return 1;
    }
  }

  auto store = emu::Store::Open(options->data_dir);
  if (!store) {
    std::fprintf(stderr, "mox-emulator: %s\n", store.error().text().c_str());
    return 1;
  }
  // The clock lambda gives whole seconds since the epoch. regions is filled next, in command-line
  // order.
  emu::ServiceContext context{**store, options->keys, {}, {}, {}, [] { return static_cast<int64_t>(std::time(nullptr)); }};
  for (const auto& r : options->regions) context.regions.push_back(r.name);

  std::vector<Listener> listeners;
  // Region listeners are added first, in the order of options->regions, so listeners[i] is region
  // i. The write-config step relies on this; the admin listener, when present, comes last.
  for (const auto& r : options->regions) {
    auto handlers = emu::MakeRegionHandlers(r.name, context);
    emu::http::ServerOptions server_options;
    server_options.max_connections = options->threads;
    server_options.header_timeout_ms = options->header_timeout_seconds * 1000;
    // Each region server has its own pair of handlers: serve answers requests, and refused
    // completes the ones the server rejects itself.
    Listener l{"region " + r.name, r.endpoint, std::make_unique<emu::http::Server>(handlers.serve, server_options), 0};
    l.server->SetErrorHandler(handlers.refused);
    listeners.push_back(std::move(l));
  }
  if (options->has_admin) {
    emu::http::ServerOptions server_options;
    // The admin endpoint serves at most 16 requests at once, whatever --threads says.
    server_options.max_connections = 16;
    server_options.header_timeout_ms = options->header_timeout_seconds * 1000;
    listeners.push_back(Listener{"admin", options->admin,
                                 std::make_unique<emu::http::Server>(emu::MakeAdminHandler(context), server_options), 0});
  }

  for (auto& l : listeners) {
    // Every endpoint binds before any starts serving. If one bind fails, the process exits with 1
    // and the listeners built so far are destroyed on return.
    auto port = l.server->Listen(l.endpoint.host, l.endpoint.port);
    if (!port) {
      std::fprintf(stderr, "mox-emulator: cannot listen on %s:%d for %s: %s\n", l.endpoint.host.c_str(),
                   l.endpoint.port, l.label.c_str(), port.error().text().c_str());
      return 1;
    }
    // Listen returns the bound port, so a requested port 0 is recorded here as the real one.
    l.port = *port;
  }

  // Written with the real ports before the endpoint lines, which tell that it is ready.
  if (!options->write_config_dir.empty()) {
    std::vector<emu::ServedRegion> served;
    for (size_t i = 0; i < options->regions.size(); ++i) {
      served.push_back({options->regions[i].name, listeners[i].endpoint.host, listeners[i].port});
    }
    const std::string& ak = options->first_access_key;
    if (rz::Error err = emu::WriteConfigFolder(options->write_config_dir, served, ak, options->keys.at(ak))) {
      std::fprintf(stderr, "mox-emulator: %s\n", err.text().c_str());
      return 1;
    }
  }

  for (auto& l : listeners) l.server->Start();
  for (const auto& l : listeners) {
    bool v6 = l.endpoint.host.find(':') != std::string::npos;
    std::printf("mox-emulator: %s on http://%s%s%s:%d\n", l.label.c_str(), v6 ? "[" : "", l.endpoint.host.c_str(),
                v6 ? "]" : "", l.port);
  }
  if (!options->write_config_dir.empty()) {
    std::printf("mox-emulator: rirazo configuration in %s\n", options->write_config_dir.c_str());
  }
  // Flushed so that a reader on a pipe sees the ready lines now rather than at exit.
  std::fflush(stdout);

  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM is pending. The signal number is not used; both stop every
  // server the same way.
  sigwait(&stop_signals, &signal_number);
  for (auto& l : listeners) l.server->Stop();
  return 0;
}
