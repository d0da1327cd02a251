/*
 * Runs a session over a relay by wrapping a client's subscribe function in a Source and handing
 * that to run_session. The WebSocket and QUIC entry points differ only in the client they plug in;
 * both pass through run_relay_session, which also picks the name the recording gives the source.
 */
#include "app/relay_session.hpp"

#include <utility>

#include "relay/quic_client.hpp"

namespace ladderscope {

// The returned Source owns its copies of the client, address and name, so it does not depend on
// the caller's arguments staying alive.
Source relay_source(RelaySubscribe subscribe, std::string url, std::string recorded_as) {
  return [subscribe = std::move(subscribe), url = std::move(url),
          recorded_as = std::move(recorded_as)](SourceStart start) -> Result<SourceFeed> {
    // The client returns its channels directly, so this source itself reports no connection error.
    // The url and name are copied rather than moved, which leaves the Source usable for another
    // start.
    return SourceFeed{subscribe(start.executor, url, start.symbol, start.args.api_key,
                                start.args.luld_enabled, std::move(start.shutdown)),
                      session::BandForm::Relay, recorded_as};
  };
}

Result<TuiAction> run_relay_session(const SessionContext& context, const RelaySubscribe& subscribe,
                                    const std::string& url, const std::string& symbol,
                                    const Args& args) {
  const char* recorded_as = url.starts_with("quic://") ? "quic" : "ws";
  return run_session(context, relay_source(subscribe, url, recorded_as), symbol, args);
}

Result<TuiAction> run_ws_session(const SessionContext& context, const std::string& url,
                                 const std::string& symbol, const Args& args) {
  const RelaySubscribe subscribe = [](boost::asio::any_io_executor executor, std::string url,
                                      std::string symbol, std::optional<std::string> api_key,
                                      bool luld, async::WatchReceiver<bool> shutdown) {
    return ws_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                std::move(api_key), luld, std::move(shutdown));
  };
  return run_relay_session(context, subscribe, url, symbol, args);
}

Result<TuiAction> run_quic_session(const SessionContext& context, const std::string& url,
                                   const std::string& symbol, const Args& args) {
  // The lambda captures nothing; each argument arrives by value and is moved on to the client.
  const RelaySubscribe subscribe = [](boost::asio::any_io_executor executor, std::string url,
                                      std::string symbol, std::optional<std::string> api_key,
                                      bool luld, async::WatchReceiver<bool> shutdown) {
    return quic_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                  std::move(api_key), luld, std::move(shutdown));
  };
  return run_relay_session(context, subscribe, url, symbol, args);
}

}  // namespace ladderscope
