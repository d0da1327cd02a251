// The same viewer over the QUIC relay, and straight from the TWS simulator (with relay-sim
// serving the LULD band), in tmux on loopback. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/viewer_fixture.hpp"
#include "support/test_certificates.hpp"
#include "support/tws_sim_process.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;

class ViewerOverQuic : public ViewerAgainstRelaySim {
 protected:
  // relay-sim with its QUIC endpoint on a test certificate the viewer trusts.
  std::string start_quic_sim() {
    const auto& certs = test_certificates();
    start_sim({"--quic-port", "0", "--quic-cert", certs.cert_file, "--quic-key", certs.key_file});
    viewer_env_ = "SSL_CERT_FILE=" + certs.ca_file;
    return "quic://127.0.0.1:" + std::to_string(sim_->quic_port());
  }
};

TEST_F(ViewerOverQuic, ShowsALiveMarketSwitchesSymbolAndQuits) {
  const std::string quic = start_quic_sim();
  start_viewer(relay_url(sim_->port()), "MCSW",
               "--protocol quic --quic-url " + quic + " --luld-enabled --chart");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(pane_->shows_within(" Vol: ")) << pane_->screen();
  EXPECT_THAT(slurp(dir_ / "viewer.log"), HasSubstr("quic"));

  pane_->send_keys("/");
  ASSERT_TRUE(pane_->shows_within("Symbol: _")) << pane_->screen();
  pane_->type("abat");
  pane_->send_keys("Enter");
  ASSERT_TRUE(live("ABAT")) << pane_->screen();
  quit_and_expect_terminal_back();
}

// Saved from the settings form, the protocol takes effect at once: the session restarts over
// QUIC on the saved URL.
TEST_F(ViewerOverQuic, TheSettingsFormSwitchesTheSessionToQuic) {
  const std::string quic = start_quic_sim();
  start_viewer("ws://127.0.0.1:1/api/ws/l2", "MCSW");
  ASSERT_TRUE(pane_->shows_within(" MCSW L2 | DISCONNECTED")) << pane_->screen();
  pane_->send_keys("o");
  ASSERT_TRUE(pane_->shows_within("Enter: save")) << pane_->screen();
  pane_->send_keys("BSpace BSpace");  // "ws"
  pane_->type("quic");
  pane_->send_keys("Tab Tab");  // to the QUIC URL
  std::string erase;
  for (int i = 0; i < 64; ++i) erase += " BSpace";
  pane_->send_keys(erase);
  pane_->type(quic);
  pane_->send_keys("Enter");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  const std::string saved = slurp(dir_ / "home/.config/vandrel/ladderscope-tui.json");
  EXPECT_THAT(saved, HasSubstr(R"("protocol": "quic")"));
  EXPECT_THAT(saved, HasSubstr(quic));
  quit_and_expect_terminal_back();
}

TEST_F(ViewerAgainstRelaySim, DirectFromTwsShowsTheBookTradesAndTheBand) {
  start_sim();  // the band
  TwsSim tws({});
  start_viewer(relay_url(sim_->port()), "MCSW",
               "--direct --port " + std::to_string(tws.port()) + " --luld-enabled --chart");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(eventually([&] { return !pane_->shows("Waiting for trades..."); }))
      << pane_->screen();
  ASSERT_TRUE(pane_->shows_within("LULD: ▲")) << pane_->screen();
  quit_and_expect_terminal_back();
}

}  // namespace
}  // namespace ladderscope::testing
