#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/feed_session.hpp"
#include "broker/ibkr_client.hpp"
#include "config.hpp"
#include "error.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope {

// The broker feed's subscribe, as the direct session calls it: ibkr_client::subscribe in the
// program.
using DirectSubscribe = std::function<boost::asio::awaitable<Result<DirectFeeds>>(
    std::string symbol, std::string host, std::uint16_t port, std::int32_t client_id,
    std::int32_t rows, async::WatchReceiver<bool> shutdown)>;

// One direct session for `symbol`: fresh state, the broker connection (waited for on the
// calling thread), its forwarding tasks, the band feed of the relay at `args.remote`, then the
// UI; the shutdown signal once it returns, which ends the broker tasks and the band feed and
// frees the connection (waited for, a few seconds at most, so that the next session finds its
// client id free). The connection error comes back unchanged, with nothing started.
Result<TuiAction> run_direct_session(const SessionContext& context,
                                     const DirectSubscribe& subscribe, const std::string& symbol,
                                     const Args& args);

// The session over TWS at `args.host`:`args.port`.
Result<TuiAction> run_symbol_direct(const SessionContext& context, const std::string& symbol,
                                    const Args& args);

}  // namespace ladderscope
