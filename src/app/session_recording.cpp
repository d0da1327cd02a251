/*
 * Creates the tap that records a session and spawns a coroutine that writes the source's link
 * changes to it. The caller gets the same tap for the fold. The coroutine holds its own share of
 * the tap and the link flag until shutdown is signalled.
 */
#include "app/session_recording.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A link that drops and returns between two looks leaves no entry.
constexpr std::chrono::milliseconds link_look_interval{50};

asio::awaitable<void> record_link(FeedTap tap, std::shared_ptr<std::atomic<bool>> connected,
                                  async::WatchReceiver<bool> shutdown) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Empty at first, so the first look differs from either value; looks of up, up, down record up
  // and down once each.
  std::optional<bool> last;
  for (;;) {
    const bool up = connected->load(std::memory_order_relaxed);
    if (last != up) {
      // A source lets go of its link only after the session ended: that is no change the
      // session showed.
      if (!up && shutdown.get()) co_return;
      tap->put_connection(up);
      last = up;
    }
    if (shutdown.get()) co_return;
    timer.expires_after(link_look_interval);
    // Index 1 means the watch finished first. If it yields true, the loop goes round again and the
    // link gets another look before the shutdown check.
    auto waited = co_await (timer.async_wait(asio::use_awaitable) || shutdown.changed());
    if (waited.index() == 1 && !std::get<1>(waited)) co_return;
  }
}

}  // namespace

FeedTap record_session(const SessionContext& context, const std::string& symbol,
                       const std::string& source, std::shared_ptr<std::atomic<bool>> connected,
                       async::WatchReceiver<bool> shutdown,
                       std::chrono::steady_clock::time_point started) {
  if (!context.recorder) return nullptr;
  auto tap = std::make_shared<const record::Tap>(context.recorder, symbol, source, started);
  asio::co_spawn(context.executor, record_link(tap, std::move(connected), std::move(shutdown)),
                 asio::detached);
  return tap;
}

}  // namespace ladderscope
