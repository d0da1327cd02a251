#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/session.hpp"
#include "broker/ibkr_client.hpp"
#include "config.hpp"
#include "error.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope {

// The broker feed's subscribe, as the direct session calls it: ibkr_client::subscribe in the
// program.
using DirectSubscribe = std::function<boost::asio::awaitable<Result<DirectFeeds>>(
    DirectRequest request, async::WatchReceiver<bool> shutdown)>;

// TWS at `args.host`:`args.port` over `subscribe`, with the band feed of the relay at
// `args.remote`. The connection is waited for on the calling thread; its error comes back
// unchanged, with nothing started. At the session's end the broker tasks and the band feed
// end on the shutdown signal and free the connection, which is waited for (a few seconds at
// most) so that the next session finds its client id free.
Source broker_source(DirectSubscribe subscribe);

// One direct session for `symbol` over `subscribe`.
Result<TuiAction> run_direct_session(const SessionContext& context,
                                     const DirectSubscribe& subscribe, const std::string& symbol,
                                     const Args& args);

// The session over TWS at `args.host`:`args.port`.
Result<TuiAction> run_broker_session(const SessionContext& context, const std::string& symbol,
                                     const Args& args);

}  // namespace ladderscope
