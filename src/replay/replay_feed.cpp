/*
 * Turns a recorded file into a feed that looks live. open_replay() indexes the file and builds the
 * control shared by the run's sessions. subscribe() picks one segment, resets that control and
 * spawns play(), which owns the reader and the senders while the caller gets the receiving ends.
 * play() reads a record, waits until the replay clock reaches its time and offers it to its
 * channel, suspending there only when the channel is full. At the segment's end it either leaves
 * the next segment's index for the following subscribe() or marks the replay ended, then holds the
 * channels open until shutdown.
 */
#include "replay/replay_feed.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/channels.hpp"
#include "log/logging.hpp"
#include "record/recording_file.hpp"
#include "replay/replay_clock.hpp"

namespace ladderscope::replay {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

const auto& replay_logger() {
  static const auto logger = log::get("ladderscope::replay");
  return logger;
}

// Hands a record to its channel when there is room, without suspending; false when full.
struct TryDeliver {
  // Borrowed from the Playback that play() owns, so this object must not outlive that coroutine.
  const FeedSenders& senders;
  std::atomic<bool>& connected;

  template <class T>
  static bool offer(const async::Sender<T>& sender, T& value) {
    // Any result but full counts as dealt with, so only a full channel sends play() on to
    // deliver_waiting(). On full the value must still be intact, because the same record is sent
    // again.
    return sender.try_send(value) != async::TrySend::full;
  }
  bool operator()(DepthUpdate& r) const { return offer(senders.depth, r); }
  bool operator()(TradeUpdate& r) const { return offer(senders.trades, r); }
  bool operator()(RtVolumeUpdate& r) const { return offer(senders.rt_volume, r); }
  bool operator()(CompanyInfo& r) const {
    // The channel carries an optional, so the company is moved into one for the attempt and moved
    // back on full; otherwise the second send would pass on a moved-from record.
    std::optional<CompanyInfo> value(std::move(r));
    if (offer(senders.company, value)) return true;
    r = std::move(*value);
    return false;
  }
  bool operator()(record::DepthStatusRecord& r) const {
    return offer(senders.depth_status, r.text);
  }
  bool operator()(LuldUpdate& r) const { return offer(senders.band, r); }
  bool operator()(record::ConnectionChange& r) const {
    // No channel carries this record: the flag shared with the feed is set on the spot. Returning
    // true keeps it away from deliver_waiting(), which has no branch for it.
    connected.store(r.up, std::memory_order_relaxed);
    return true;
  }
};

// The same, waiting for room: the fold drains every channel until the senders go.
asio::awaitable<void> deliver_waiting(const FeedSenders& senders, record::Record record) {
  if (auto* depth = std::get_if<DepthUpdate>(&record)) {
    co_await senders.depth.send(std::move(*depth));
  } else if (auto* trade = std::get_if<TradeUpdate>(&record)) {
    co_await senders.trades.send(std::move(*trade));
  } else if (auto* volume = std::get_if<RtVolumeUpdate>(&record)) {
    co_await senders.rt_volume.send(*volume);
  } else if (auto* company = std::get_if<CompanyInfo>(&record)) {
    co_await senders.company.send(std::optional<CompanyInfo>(std::move(*company)));
  } else if (auto* status = std::get_if<record::DepthStatusRecord>(&record)) {
    co_await senders.depth_status.send(std::move(status->text));
  } else if (auto* band = std::get_if<LuldUpdate>(&record)) {
    co_await senders.band.send(*band);
  }
}

// Sleeps up to `wait` (at most the control look interval); false once shutdown came.
asio::awaitable<bool> sleep_unless_shut_down(asio::steady_timer& timer, Clock::duration wait,
                                             async::WatchReceiver<bool>& shutdown) {
  // The cap makes play() work out its wait afresh at least once per interval, so a new speed or a
  // pause takes effect even inside a long gap. True therefore does not mean that the full wait has
  // passed.
  timer.expires_after(std::min<Clock::duration>(wait, control_look_interval));
  auto waited = co_await (timer.async_wait(asio::use_awaitable) || shutdown.changed());
  // Index 1 means the watch answered before the timer. A false from changed() says the watch has
  // closed, which counts as shutdown; a change that leaves the value false lets the play go on.
  if (waited.index() == 1) co_return std::get<1>(waited) && !shutdown.get();
  co_return !shutdown.get();
}

struct Playback {
  record::FileReader reader;
  // Empty when this is the last one, in which case the replay ends with it.
  std::optional<std::size_t> then;  // the file's next segment of this symbol
  std::string path;
  std::int64_t started_unix_ns;
  FeedSenders senders;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<ReplayControl> control;
  std::shared_ptr<async::WakeSignal> wake;
  std::shared_ptr<RecordedTimes> recorded_times;
};

// Plays the segment's records, then waits for the end of the session holding the senders,
// so that the screen keeps the last state.
asio::awaitable<void> play(Playback playback, async::WatchReceiver<bool> shutdown) {
  const auto& logger = replay_logger();
  ReplayControl& control = *playback.control;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Empty until the first record, whose own time it is built from.
  std::optional<ReplayClock> clock;
  const TryDeliver try_deliver{playback.senders, *playback.connected};
  bool next_session = false;
  for (;;) {
    // Checked for each record, since records already due, or played at maximum speed, pass without
    // reaching the sleep that also watches for shutdown.
    if (shutdown.get()) co_return;
    auto item = playback.reader.next();
    if (!item) {
      logger->warn("Recording {} is damaged ({}): replayed up to its last good record",
                   playback.path, item.error().describe());
      break;
    }
    if (*item && std::holds_alternative<record::SegmentStart>(**item) && playback.then) {
      // The recording went on with a fresh session of this symbol: so does the replay.
      control.next_segment.store(static_cast<std::int64_t>(*playback.then));
      control.goes_on.store(true);
      playback.wake->raise();
      next_session = true;
      break;
    }
    // Either the file has run out, or another segment starts and this symbol has no later one.
    // Both end the replay; truncation only adds a warning.
    if (!*item || std::holds_alternative<record::SegmentStart>(**item)) {
      if (!*item && playback.reader.truncated()) {
        logger->warn("Recording {} was cut short: replayed up to its last whole record",
                     playback.path);
      }
      break;
    }
    record::Entry& entry = std::get<record::Entry>(**item);
    if (!clock) clock.emplace(control, entry.at_ns);
    // A loop, because one sleep may cover only part of the gap and the control may have changed
    // meanwhile. At maximum speed the gap is skipped.
    while (clock->now() < entry.at_ns && !clock->at_max()) {
      const bool going_on =
          co_await sleep_unless_shut_down(timer, clock->until(entry.at_ns), shutdown);
      if (!going_on) co_return;
    }
    // Each depth record's and print's time goes ahead of it, for the history's columns.
    if (std::holds_alternative<DepthUpdate>(entry.record)) {
      // The fold takes as many times as its batch has records, so a time put after its record
      // could be missing when that batch is applied.
      playback.recorded_times->put(RecordedTimes::Kind::depth, entry.at_ns);
    } else if (std::holds_alternative<TradeUpdate>(entry.record)) {
      playback.recorded_times->put(RecordedTimes::Kind::trade, entry.at_ns);
    }
    if (!std::visit(try_deliver, entry.record)) {
      // Nothing more is read until this send is accepted, so a full channel slows the replay
      // instead of losing or reordering records.
      co_await deliver_waiting(playback.senders, std::move(entry.record));
    }
    clock->played(entry.at_ns);
    // Record times count from the file's start: a start of 1000 and a record at 250 give 1250.
    control.played_unix_ns.store(playback.started_unix_ns + entry.at_ns);
  }
  if (!next_session) {
    control.ended.store(true);
    logger->info("End of replay");
    playback.wake->raise();
  }
  // Returning destroys the senders, which ends the fold's inlets and can make a relay's band
  // inactive.
  while (!shutdown.get()) {
    const bool open = co_await shutdown.changed();
    if (!open) break;
  }
}

}  // namespace

Result<ReplayFile> open_replay(const std::string& path, const std::string& speed) {
  auto index = record::SegmentIndex::open(path);
  if (!index) return index.error();
  // Braced initializers run left to right, so the header is read before the index is moved from.
  ReplayFile file{path,
                  index->header(),
                  {},
                  std::make_shared<ReplayControl>(),
                  std::make_shared<const record::SegmentIndex>(std::move(*index))};
  // Repeats and file order are kept, because a position in this list is also the segment number
  // given to reader_at().
  for (const auto& segment : file.index->segments()) file.segments.push_back(segment.symbol);
  if (file.segments.empty()) return Error(path + " holds no recorded session");
  file.control->speed.store(parse_speed(speed).value_or(1.0));
  file.control->symbols = file.segments;
  // unique() drops only neighbouring repeats, hence the sort: segments B, A, B give symbols A, B.
  std::sort(file.control->symbols.begin(), file.control->symbols.end());
  file.control->symbols.erase(
      std::unique(file.control->symbols.begin(), file.control->symbols.end()),
      file.control->symbols.end());
  return file;
}

Result<FeedChannels> subscribe(asio::any_io_executor executor, const ReplayFile& file,
                               const std::string& symbol, async::WatchReceiver<bool> shutdown,
                               std::shared_ptr<async::WakeSignal> wake) {
  const auto& segments = file.segments;
  auto found = std::find(segments.begin(), segments.end(), symbol);
  if (found == segments.end()) return Error("No recording of " + symbol + " in " + file.path);
  // Going on from an earlier segment of this symbol, or from its first.
  const std::int64_t resume = file.control->next_segment.exchange(-1);
  file.control->goes_on.store(false);
  // The exchange has already used up the stored index, so it serves one subscribe() at most. An
  // index of another symbol is ignored: with segments A, B, A, a stored 2 is used for A, but B
  // still starts at 1.
  if (resume >= 0 && static_cast<std::size_t>(resume) < segments.size() &&
      segments[static_cast<std::size_t>(resume)] == symbol) {
    found = segments.begin() + resume;
  }
  // With segments A, B, A, starting at 0 gives 2 here, and starting at 2 gives none.
  const auto later = std::find(found + 1, segments.end(), symbol);
  const std::optional<std::size_t> then =
      later == segments.end() ? std::nullopt
                              : std::optional(static_cast<std::size_t>(later - segments.begin()));
  auto reader = file.index->reader_at(static_cast<std::size_t>(found - segments.begin()));
  if (!reader) return reader.error();

  ReplayControl& control = *file.control;
  // Cleared before play() is spawned, so that the last session's end is not taken for this one's
  // and nothing the new play stores is overwritten.
  control.ended.store(false);
  control.played_unix_ns.store(0);
  control.set_notice({});

  auto [senders, feed] = make_feed_channels(executor);
  feed.recorded_times = std::make_shared<RecordedTimes>(
      file.index->segments()[static_cast<std::size_t>(found - segments.begin())].started_ns);
  // The feed's shared pointers are copied into the Playback, so play() and the fold work on the
  // same flag and the same recorded times.
  asio::co_spawn(executor,
                 play(Playback{std::move(*reader), then, file.path, file.header.started_unix_ns,
                               std::move(senders), feed.connected, file.control, std::move(wake),
                               feed.recorded_times},
                      std::move(shutdown)),
                 asio::detached);
  // A structured binding is not moved from implicitly on return, so the move is spelled out.
  return std::move(feed);
}

}  // namespace ladderscope::replay
