// Network endpoints on loopback: accept rate, the cost of an idle
// connection, and dispatch speed with many idle connections open (the loop
// must not look at idle sockets when one is busy).
#include <zdicom/net.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Serves as listener, client or accepted peer; as listener it owns each peer it accepts until
// accepted is cleared.
class Endpoint : public ZDicomNet {
 public:
  Endpoint() : ZDicomNet(nullptr, ZDICOMNET_SECURITY_NONE) {}
  std::vector<std::unique_ptr<Endpoint>> accepted;
  uint64_t pdus = 0;
  bool echo = false;
  void OnAccept(int32_t) override {
    auto client = std::make_unique<Endpoint>();
    // Kept only when Accept returns 0; otherwise the unique_ptr frees the endpoint on return.
    if (Accept(client.get()) == 0) accepted.push_back(std::move(client));
  }
  void OnReceive(int32_t error, uint8_t, uint8_t* buffer, uint32_t length) override {
    // Counted even on error, so a Pump waiting on pdus still returns; only an echoing peer sends
    // the bytes back.
    ++pdus;
    if (echo && error == 0) Send(buffer, length);
  }
};

template <class F>
void Pump(F done) {
  while (!done()) ZDicomNet::ProcessMessages(10);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // std::stol skips the spaces after the label and stops at the kB unit; 0 means no VmRSS line
    // was found.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  // Drops the . and .. entries; opendir's own descriptor is still counted, but callers use only
  // differences, where it cancels.
  return n - 2;
}

void RaiseFileLimit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    // 500 idle pairs hold over 1000 sockets in this one process, both ends of each, so the soft
    // limit is lifted to the hard one.
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

uint32_t PortOf(ZDicomNet& server) {
  uint32_t port = 0;
  // Listen was given port 0, so the bound port is read back for the clients to connect to.
  server.GetHostInfo(nullptr, &port);
  return port;
}

void AcceptConnections(benchmark::State& state) {
  ZDicomNet::StartUp();
  Endpoint server;
  server.Listen("127.0.0.1", 0, 128);
  const uint32_t port = PortOf(server);
  for (auto _ : state) {
    Endpoint client;
    client.Connect(nullptr, 0, "127.0.0.1", port);
    Pump([&] { return client.IsConnected() && !server.accepted.empty(); });
    client.Close();
    server.accepted.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

// Ping-pong between one busy pair while `range(0)` idle pairs stay open.
void DispatchWithIdleConnections(benchmark::State& state) {
  RaiseFileLimit();
  ZDicomNet::StartUp();
  Endpoint server;
  server.Listen("127.0.0.1", 0, 1024);
  const uint32_t port = PortOf(server);
  const int idle = static_cast<int>(state.range(0));
  const long rssBefore = ResidentKiB();
  const int fdsBefore = OpenDescriptors();
  std::vector<std::unique_ptr<Endpoint>> clients;
  // Makes idle + 1 clients: the last is the busy one, and the others stay connected and silent.
  for (int i = 0; i <= idle; ++i) {
    clients.push_back(std::make_unique<Endpoint>());
    clients.back()->Connect(nullptr, 0, "127.0.0.1", port);
  }
  Pump([&] { return server.accepted.size() == clients.size() && clients.back()->IsConnected(); });
  if (idle > 0) {
    state.counters["KiB_per_connection"] = double(ResidentKiB() - rssBefore) / (idle + 1);
    state.counters["fds_per_connection"] = double(OpenDescriptors() - fdsBefore) / (idle + 1);
  }
  Endpoint& busy = *clients.back();
  Endpoint& peer = *server.accepted.back();
  peer.echo = true;
  const uint8_t pdu[10] = {5, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  for (auto _ : state) {
    const uint64_t before = busy.pdus;
    busy.Send(pdu, sizeof pdu);
    // Waits for the echo: busy's count passing its value from before the send ends one round trip.
    Pump([&] { return busy.pdus > before; });
  }
  state.SetItemsProcessed(state.iterations());
  clients.clear();
  server.accepted.clear();
}

}  // namespace

BENCHMARK(AcceptConnections)->Unit(benchmark::kMicrosecond);
BENCHMARK(DispatchWithIdleConnections)->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
