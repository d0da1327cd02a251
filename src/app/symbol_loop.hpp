#pragma once

#include <functional>
#include <string>

#include "config.hpp"
#include "error.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope {

enum class Transport { WebSocket, Quic, Direct };

// The transport choice the symbol loop works from; recomputed after every settings reload.
struct TransportChoice {
  std::string selector;  // "direct" with the direct flag, otherwise the protocol text
  std::string remote;    // relay WebSocket URL
  std::string quic_url;  // relay QUIC URL

  // "direct" and "quic" match byte for byte; every other text means the WebSocket relay.
  Transport transport() const;
};

TransportChoice choose_transport(const Args& args);

// One feed session: runs the UI for `symbol` until it ends, and returns what the UI asked for.
// `url` is the relay URL of the transport (empty for Direct).
using SessionRunner = std::function<Result<TuiAction>(Transport transport, const std::string& url,
                                                      const std::string& symbol, const Args& args)>;

// Runs one session at a time until the UI quits (success) or a session fails (its error).
// Reloading settings lays the file read by `load_settings` over `args` again.
Status run_symbol_loop(Args args, std::string symbol, const SessionRunner& run_session,
                       const std::function<SavedSettings()>& load_settings = SavedSettings::load);

}  // namespace ladderscope
