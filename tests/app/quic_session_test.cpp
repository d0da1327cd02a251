// The QUIC relay session end to end: run_quic_session against relay-sim's QUIC endpoint, with a
// stand-in for the UI that waits for a filled book and quits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/relay_session.hpp"
#include "app/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/relay_sim_process.hpp"
#include "support/test_certificates.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;

TEST(QuicSession, FillsTheBookThenShutsTheClientDownWhenTheUiQuits) {
  const auto& certs = testing::test_certificates();
  ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
  testing::LogCapture log;
  testing::RelaySim sim({"--quic-port", "0", "--quic-cert", certs.cert_file, "--quic-key",
                         certs.key_file, "--seed", "5", "--rate", "100"});
  // Port 0 above leaves the choice of port to the simulator, so the URL takes the real one from
  // quic_port().
  const std::string url = "quic://127.0.0.1:" + std::to_string(sim.quic_port());
  Runtime runtime(2);

  bool saw_levels = false;
  bool saw_connected = false;
  std::string quic_url_shown;
  const UiRunner fake_ui = [&](tui::TuiState state) -> Result<TuiAction> {
    quic_url_shown = state.quic_url;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Each round sleeps before it locks and drops the lock at its end, so the session can write
    // the book between looks. After 20 s without levels on both sides the loop gives up and the UI
    // still quits, so a dead feed fails the checks below instead of hanging the test.
    while (!saw_levels && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(state.market->mutex);
      saw_levels =
          state.market->value.book.bid_count() > 0 && state.market->value.book.ask_count() > 0;
    }
    saw_connected = load_relaxed(state.connected);
    return TuiAction{Quit{}};
  };

  Args args;
  args.protocol = "quic";
  args.quic_url = url;
  args.host = "127.0.0.1";
  const auto action = run_quic_session({runtime.executor(), fake_ui}, url, "ABAT", args);

  // Stops the test here on an error, since *action below needs a value.
  ASSERT_TRUE(action);
  EXPECT_TRUE(std::holds_alternative<Quit>(*action));
  EXPECT_TRUE(saw_levels) << log.text();
  EXPECT_TRUE(saw_connected);
  EXPECT_EQ(quic_url_shown, url);
  // The session's shutdown signal reaches the client, which closes and ends.
  EXPECT_TRUE(log.wait_for("L2 QUIC: shutdown signal for ABAT", 10s)) << log.text();
  EXPECT_TRUE(log.wait_for("L2 QUIC: clean disconnect for ABAT", 10s)) << log.text();
  // Counted only after the wait for the disconnect line, so the count also covers the shutdown:
  // closing on purpose must not set off a reconnect.
  EXPECT_EQ(log.count("reconnecting"), 0u);
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace ladderscope
