// Floods the QUIC client from relay-sim, once with every envelope as a datagram and once with
// every envelope on its own uni stream, and reports throughput, datagram loss and memory.
//   quic_flood_bench [ENVELOPES] [datagram|stream]   (default 1000000, both modes)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/runtime.hpp"
#include "bench_test_paths.hpp"
#include "market/book.hpp"
#include "relay/quic_client.hpp"
#include "support/feed_drain.hpp"
#include "support/relay_sim_process.hpp"
#include "support/test_certificates.hpp"

namespace {

using namespace ladderscope;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Resident set size now, in bytes.
long rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

long peak_rss_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024;
}

struct Counts {
  std::atomic<std::uint64_t> flood{0};  // re-stated rows: the flood (and the few market updates)
  std::atomic<std::int64_t> first_ns{0};
  std::atomic<std::int64_t> last_ns{0};
  std::atomic<long> rss_at_first{0};
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void run(const testing::TestCertificates& certs, const char* mode, std::uint64_t envelopes) {
  testing::RelaySim sim({"--quic-port", "0", "--quic-cert", certs.cert_file, "--quic-key",
                         certs.key_file, "--quic-mode", mode, "--flood", std::to_string(envelopes),
                         "--market-steps", "1", "--seed", "9"});
  const unsigned short port = sim.quic_port();
  Counts counts;  // outlives the runtime, whose tasks write it
  Runtime runtime(2);
  // Everything on one worker, as a session of the viewer runs.
  const auto executor = runtime.executor();
  auto [shutdown_tx, shutdown_rx] = async::make_watch<bool>(executor, false);
  auto feed = quic_client::subscribe(executor, fmt::format("quic://127.0.0.1:{}", port), "ABAT",
                                     std::nullopt, false, shutdown_rx);
  testing::drain_all_but_depth(executor, feed);
  // Every record goes into a book, as the session's depth forwarder would do it.
  boost::asio::co_spawn(
      executor,
      [](async::Receiver<DepthUpdate> rx, Counts& c) -> boost::asio::awaitable<void> {
        L2Book book("ABAT");
        for (;;) {
          auto item = co_await rx.receive();
          if (!item) co_return;
          const bool flood = item->operation == Operation::Update;  // not a snapshot row
          book.apply_update(std::move(*item));
          if (!flood) continue;
          if (c.flood.fetch_add(1) == 0) {
            c.first_ns = now_ns();
            c.rss_at_first = rss_bytes();
          }
          c.last_ns = now_ns();
        }
      }(std::move(feed.depth), counts),
      boost::asio::detached);

  // Done when everything arrived, or nothing more came for two seconds.
  const auto started = Clock::now();
  std::uint64_t seen = 0;
  auto quiet_since = Clock::now();
  while (counts.flood < envelopes && Clock::now() - quiet_since < 2s &&
         Clock::now() - started < 600s) {
    std::this_thread::sleep_for(50ms);
    if (counts.flood != seen) {
      seen = counts.flood;
      quiet_since = Clock::now();
    }
  }
  const long rss_end = rss_bytes();
  const std::uint64_t received = counts.flood;
  const double seconds = static_cast<double>(counts.last_ns - counts.first_ns) / 1e9;
  const double lost = received >= envelopes ? 0.0 : 1.0 - static_cast<double>(received) / envelopes;
  std::printf("%-8s sent %llu, arrived %llu (lost %.3f%%) in %.2f s: %.0f envelopes/s\n", mode,
              static_cast<unsigned long long>(envelopes), static_cast<unsigned long long>(received),
              lost * 100.0, seconds, seconds > 0 ? received / seconds : 0.0);
  const double grown = static_cast<double>(rss_end - counts.rss_at_first);
  std::printf(
      "%-8s RSS %.1f MB at the first envelope, %.1f MB at the last (%.0f bytes per envelope;"
      " %.1f MB per hour at 100/s); peak RSS so far %.1f MB\n",
      mode, counts.rss_at_first / 1e6, rss_end / 1e6, received ? grown / received : 0.0,
      received ? grown / received * 100 * 3600 / 1e6 : 0.0, peak_rss_bytes() / 1e6);
  std::fflush(stdout);
  shutdown_tx.send(true);
  std::this_thread::sleep_for(200ms);
}

}  // namespace

int main(int argc, char** argv) {
  ladderscope::bench::use_built_test_paths();
  const std::uint64_t envelopes = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
  const std::string only = argc > 2 ? argv[2] : "";
  const auto& certs = testing::test_certificates();
  ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
  // One mode alone gives that mode's own peak RSS.
  if (only.empty() || only == "datagram") run(certs, "datagram", envelopes);
  if (only.empty() || only == "stream") run(certs, "stream", envelopes);
  return 0;
}
