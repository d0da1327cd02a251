#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/session.hpp"
#include "relay/ws_client.hpp"

namespace ladderscope {

// A relay client's subscribe: returns the feed's channels at once and streams until the
// shutdown watch turns true.
using RelaySubscribe = std::function<FeedChannels(
    boost::asio::any_io_executor executor, std::string url, std::string symbol,
    std::optional<std::string> api_key, bool luld, async::WatchReceiver<bool> shutdown)>;

// The relay at `url` over the client `subscribe`, recorded as `recorded_as`.
Source relay_source(RelaySubscribe subscribe, std::string url, std::string recorded_as);

// One relay session for `symbol` over the client `subscribe`.
Result<TuiAction> run_relay_session(const SessionContext& context, const RelaySubscribe& subscribe,
                                    const std::string& url, const std::string& symbol,
                                    const Args& args);

// The session over the WebSocket relay at `url`.
Result<TuiAction> run_ws_session(const SessionContext& context, const std::string& url,
                                 const std::string& symbol, const Args& args);

// The session over the QUIC relay at `url` (quic://HOST:PORT).
Result<TuiAction> run_quic_session(const SessionContext& context, const std::string& url,
                                   const std::string& symbol, const Args& args);

}  // namespace ladderscope
