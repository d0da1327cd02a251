/*
 * Runs sessions back to back, each result deciding the next round: quit ends the loop, a new
 * symbol keeps the transport, and a reload keeps the symbol but recomputes the transport.
 */
#include "app/symbol_loop.hpp"

#include <type_traits>
#include <variant>

#include "log/logging.hpp"

namespace ladderscope {

Transport TransportChoice::transport() const {
  if (selector == "direct") return Transport::Direct;
  if (selector == "quic") return Transport::Quic;
  return Transport::WebSocket;
}

// The direct flag beats the protocol text: with the flag set and protocol "quic", the selector is
// "direct".
TransportChoice choose_transport(const Args& args) {
  return {args.direct ? "direct" : args.protocol, args.remote, args.quic_url};
}

Status run_symbol_loop(Args args, std::string symbol, const SessionRunner& run_session,
                       const std::function<SavedSettings()>& load_settings) {
  const auto logger = log::get(log::entry_target);
  TransportChoice choice = choose_transport(args);

  for (;;) {
    const Transport transport = choice.transport();
    // The Direct branch is a temporary, which makes the whole expression a copy; the reference
    // keeps it alive for this round.
    const std::string& url = transport == Transport::Quic        ? choice.quic_url
                             : transport == Transport::WebSocket ? choice.remote
                                                                 : std::string();
    auto result = run_session(transport, url, symbol, args);
    if (!result) return result.error();

    bool quit = false;
    // A return inside the visitor would leave only the lambda, hence the `quit` flag. The last
    // branch takes every action not named before it, so a new action type would reload the
    // settings unless it gets its own branch.
    std::visit(
        [&](auto&& action) {
          using A = std::decay_t<decltype(action)>;
          if constexpr (std::is_same_v<A, Quit>) {
            quit = true;
          } else if constexpr (std::is_same_v<A, SwitchSymbol>) {
            logger->info("Switching symbol: {} -> {}", symbol, action.symbol);
            symbol = action.symbol;
          } else {
            load_settings().apply_to(args);
            choice = choose_transport(args);
            logger->info("Settings reloaded (protocol={}, remote={}, quic={})", choice.selector,
                         log::mask_api_key(choice.remote), log::mask_api_key(choice.quic_url));
          }
        },
        *result);
    if (quit) return {};
  }
}

}  // namespace ladderscope
