// Relay receive path: decode, sequence tracking and dispatch of typical envelopes into the
// session's channels, with the channels drained on another thread as the forwarders do.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "depth_path.hpp"
#include "relay/dispatcher.hpp"
#include "relay/envelope_decoder.hpp"

namespace {

using namespace ladderscope;
namespace asio = boost::asio;
using Packer = msgpack::packer<msgpack::sbuffer>;

void pack_text(Packer& p, std::string_view text) {
  p.pack_str(static_cast<std::uint32_t>(text.size()));
  p.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

// What the relay sends for a book change: short str keys, small integers, a float64 price.
std::string depth_payload(std::uint64_t seq) {
  msgpack::sbuffer buffer;
  Packer p(buffer);
  p.pack_map(9);
  pack_text(p, "seq"), p.pack_uint64(seq);
  pack_text(p, "type"), pack_text(p, "depth");
  pack_text(p, "symbol"), pack_text(p, "ACME");
  pack_text(p, "position"), p.pack_uint64(seq % 40);
  pack_text(p, "operation"), p.pack_uint64(seq % 3);
  pack_text(p, "side"), pack_text(p, seq % 2 ? "bid" : "ask");
  pack_text(p, "price"), p.pack_double(187.25 + static_cast<double>(seq % 40) * 0.01);
  pack_text(p, "size"), p.pack_uint64(100 * (seq % 7 + 1));
  pack_text(p, "exchange"), pack_text(p, "NSDQ");
  return {buffer.data(), buffer.size()};
}

std::string trade_payload(std::uint64_t seq) {
  msgpack::sbuffer buffer;
  Packer p(buffer);
  p.pack_map(7);
  pack_text(p, "seq"), p.pack_uint64(seq);
  pack_text(p, "type"), pack_text(p, "trade");
  pack_text(p, "symbol"), pack_text(p, "ACME");
  pack_text(p, "time"), pack_text(p, "14:30:05");
  pack_text(p, "price"), p.pack_double(187.31);
  pack_text(p, "size"), p.pack_uint64(100);
  pack_text(p, "exchange"), pack_text(p, "ARCX");
  return {buffer.data(), buffer.size()};
}

std::string snapshot_payload(int rows_per_side) {
  msgpack::sbuffer buffer;
  Packer p(buffer);
  p.pack_map(5);
  pack_text(p, "seq"), p.pack_uint64(1);
  pack_text(p, "type"), pack_text(p, "snapshot");
  pack_text(p, "symbol"), pack_text(p, "ACME");
  for (const char* side : {"bids", "asks"}) {
    pack_text(p, side);
    p.pack_array(static_cast<std::uint32_t>(rows_per_side));
    for (int i = 0; i < rows_per_side; ++i) {
      p.pack_map(5);
      pack_text(p, "position"), p.pack_int64(i);
      pack_text(p, "side"), pack_text(p, side[0] == 'b' ? "bid" : "ask");
      pack_text(p, "price"), p.pack_double(187.0 + i * 0.01);
      pack_text(p, "size"), p.pack_int64(100 + i);
      pack_text(p, "exchange"), pack_text(p, "NSDQ");
    }
  }
  return {buffer.data(), buffer.size()};
}

// Four book changes to one trade, with consecutive sequence numbers.
std::vector<std::string> typical_stream() {
  std::vector<std::string> payloads;
  for (std::uint64_t seq = 1; seq <= 1000; ++seq) {
    payloads.push_back(seq % 5 == 0 ? trade_payload(seq) : depth_payload(seq));
  }
  return payloads;
}

void decode_one(benchmark::State& state, const std::string& payload) {
  for (auto _ : state) {
    auto envelope = decode_envelope(payload);
    benchmark::DoNotOptimize(envelope);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void BM_DecodeDepth(benchmark::State& state) {
  decode_one(state, depth_payload(12345));
}
void BM_DecodeTrade(benchmark::State& state) {
  decode_one(state, trade_payload(12345));
}
void BM_DecodeSnapshot(benchmark::State& state) {
  decode_one(state, snapshot_payload(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DecodeDepth);
BENCHMARK(BM_DecodeTrade);
BENCHMARK(BM_DecodeSnapshot)->Arg(50)->Arg(2000);

// Consumes a channel on `io` the way the session's forwarders do: what is buffered in one go,
// waiting only when it is empty.
template <class T>
void spawn_drain(asio::io_context& io, async::Receiver<T> receiver) {
  asio::co_spawn(
      io,
      [](async::Receiver<T> rx) -> asio::awaitable<void> {
        std::deque<T> batch;  // as the session's forwarders take them
        for (;;) {
          if (rx.try_receive_all(batch)) {
            for (auto& item : batch) benchmark::DoNotOptimize(item);
            batch.clear();
            continue;
          }
          auto item = co_await rx.receive();
          if (!item) break;
          benchmark::DoNotOptimize(*item);
        }
      }(std::move(receiver)),
      asio::detached);
}

// The session's six channels at their session capacities, drained by a second io_context on
// its own thread. Nothing is parked when either context goes away (the drains end when the
// senders are released), so the channels may serve coroutines of both contexts.
class DrainedChannels {
 public:
  DrainedChannels() {
    auto [depth_tx, depth_rx] = async::make_channel<DepthUpdate>(io_.get_executor(), 1000);
    auto [trade_tx, trade_rx] = async::make_channel<TradeUpdate>(io_.get_executor(), 1000);
    auto [volume_tx, volume_rx] = async::make_channel<RtVolumeUpdate>(io_.get_executor(), 200);
    auto [company_tx, company_rx] =
        async::make_channel<std::optional<CompanyInfo>>(io_.get_executor(), 4);
    auto [status_tx, status_rx] = async::make_channel<std::string>(io_.get_executor(), 16);
    auto [band_tx, band_rx] = async::make_channel<LuldUpdate>(io_.get_executor(), 50);
    senders_.emplace(FeedSenders{depth_tx, trade_tx, volume_tx, company_tx, status_tx, band_tx});
    drain(std::move(depth_rx));
    drain(std::move(trade_rx));
    drain(std::move(volume_rx));
    drain(std::move(company_rx));
    drain(std::move(status_rx));
    drain(std::move(band_rx));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DrainedChannels() {
    senders_.reset();
    thread_.join();
  }

  // Hands the senders over; the drain thread ends once they are all released.
  FeedSenders take_senders() {
    FeedSenders senders = std::move(*senders_);
    senders_.reset();
    return senders;
  }

 private:
  template <class T>
  void drain(async::Receiver<T> receiver) {
    spawn_drain(io_, std::move(receiver));
  }

  asio::io_context io_;
  std::optional<FeedSenders> senders_;
  std::thread thread_;
};

// What the relay clients do with each decoded message: depth and trade records held and
// handed over a batch at a time, other kinds at once after what is held.
asio::awaitable<bool> dispatch(L2Dispatcher& dispatcher, L2Message& message) {
  if (auto rest = dispatcher.start_delivery(message)) co_return co_await std::move(*rest);
  co_return false;
}

// Runs `body` once per benchmark iteration inside a coroutine on this thread's io_context, so
// that a full channel parks the producer as it would on a connection's receive task.
template <class Body>
void run_on_producer(benchmark::State& state, Body body) {
  asio::io_context producer;
  asio::co_spawn(producer, body(state), asio::detached);
  producer.run();
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeTrackDispatch(benchmark::State& state) {
  const auto payloads = typical_stream();
  DrainedChannels channels;
  run_on_producer(state, [&](benchmark::State& st) -> asio::awaitable<void> {
    L2Dispatcher dispatcher(channels.take_senders());
    std::uint64_t last_seq = 0;
    std::size_t next = 0;
    for (auto _ : st) {
      auto envelope = decode_envelope(payloads[next]);
      next = next + 1 == payloads.size() ? 0 : next + 1;
      if (!envelope) {
        st.SkipWithError(envelope.error().text().c_str());
        break;
      }
      (void)follow_sequence(envelope->seq, last_seq);
      const bool gone = co_await dispatch(dispatcher, envelope->message);
      if (gone) {
        st.SkipWithError("a receiver is gone");
        break;
      }
    }
  });
}
BENCHMARK(BM_DecodeTrackDispatch)->UseRealTime();

// The relay client's path with its depth drain on the producer's own thread: each iteration
// decodes the next payload, follows its sequence and dispatches it; `drain_depth(io, receiver)`
// starts what consumes the depth channel, trades are drained and dropped.
template <class DrainDepth>
void run_on_one_thread(benchmark::State& state, const std::vector<std::string>& payloads,
                       DrainDepth drain_depth) {
  asio::io_context io;
  auto [depth_tx, depth_rx] = async::make_channel<DepthUpdate>(io.get_executor(), 1000);
  auto [trade_tx, trade_rx] = async::make_channel<TradeUpdate>(io.get_executor(), 1000);
  auto [volume_tx, volume_rx] = async::make_channel<RtVolumeUpdate>(io.get_executor(), 200);
  auto [company_tx, company_rx] =
      async::make_channel<std::optional<CompanyInfo>>(io.get_executor(), 4);
  auto [status_tx, status_rx] = async::make_channel<std::string>(io.get_executor(), 16);
  auto [band_tx, band_rx] = async::make_channel<LuldUpdate>(io.get_executor(), 50);
  drain_depth(io, std::move(depth_rx));
  spawn_drain(io, std::move(trade_rx));
  std::optional<L2Dispatcher> dispatcher(
      FeedSenders{depth_tx, trade_tx, volume_tx, company_tx, status_tx, band_tx});
  depth_tx = async::make_channel<DepthUpdate>(io.get_executor(), 1).first;  // release our copies
  trade_tx = async::make_channel<TradeUpdate>(io.get_executor(), 1).first;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::uint64_t last_seq = 0;
        std::size_t next = 0;
        for (auto _ : state) {
          auto envelope = decode_envelope(payloads[next]);
          next = next + 1 == payloads.size() ? 0 : next + 1;
          (void)follow_sequence(envelope->seq, last_seq);
          const bool gone = co_await dispatch(*dispatcher, envelope->message);
          if (gone) {
            state.SkipWithError("a receiver is gone");
            break;
          }
        }
        dispatcher.reset();
      },
      asio::detached);
  io.run();
  state.SetItemsProcessed(state.iterations());
}

// The same pipeline as BM_DecodeTrackDispatch with the drains on the producer's own thread: no
// cross-thread wake-ups, so the difference is what handing records to another thread costs.
void BM_DecodeTrackDispatchOneThread(benchmark::State& state) {
  run_on_one_thread(state, typical_stream(), [](asio::io_context& io, auto receiver) {
    spawn_drain(io, std::move(receiver));
  });
}
BENCHMARK(BM_DecodeTrackDispatchOneThread);

// Feeds what `receiver` takes, a batch at a time as the session's fold takes it, into `path`;
// arrivals 1 ms apart, so a column of the default 1 s closes every thousand records.
asio::awaitable<void> fold_depth(async::Receiver<DepthUpdate> receiver, bench::DepthPath& path,
                                 bool sampled) {
  std::deque<DepthUpdate> batch;
  std::int64_t at = 0;
  for (;;) {
    if (receiver.try_receive_all(batch)) {
      for (const DepthUpdate& update : batch) path.apply(update, at += 1'000'000, sampled);
      batch.clear();
      continue;
    }
    auto update = co_await receiver.receive();
    if (!update) break;
    path.apply(*update, at += 1'000'000, sampled);
  }
}

// The depth path as a relay session runs it, on one thread: depth payloads decoded, sequenced
// and dispatched, and the depth channel drained into what the session does with a depth record
// (bench/depth_path.hpp), with the heatmap's sampling or without.
void depth_path_from_payload(benchmark::State& state, bool sampled) {
  std::vector<std::string> payloads;
  for (std::uint64_t seq = 1; seq <= 1000; ++seq) payloads.push_back(depth_payload(seq));
  bench::DepthPath path;
  run_on_one_thread(state, payloads, [&](asio::io_context& io, auto receiver) {
    asio::co_spawn(io, fold_depth(std::move(receiver), path, sampled), asio::detached);
  });
  benchmark::DoNotOptimize(path.book.update_count());
  benchmark::DoNotOptimize(path.history.columns().size());
}
void BM_DepthPathFromPayload(benchmark::State& state) {
  depth_path_from_payload(state, false);
}
void BM_DepthPathFromPayloadSampled(benchmark::State& state) {
  depth_path_from_payload(state, true);
}
BENCHMARK(BM_DepthPathFromPayload);
BENCHMARK(BM_DepthPathFromPayloadSampled);

// The channel alone: one prepared record per send, the same drain on the other side.
void BM_DepthChannelSend(benchmark::State& state) {
  DrainedChannels channels;
  run_on_producer(state, [&](benchmark::State& st) -> asio::awaitable<void> {
    const FeedSenders senders = channels.take_senders();
    const DepthUpdate update{3, "NSDQ", Operation::Update, Side::Bid, 187.25, 300};
    for (auto _ : st) {
      if (!co_await senders.depth.send(update)) {
        st.SkipWithError("the receiver is gone");
        break;
      }
    }
  });
}
BENCHMARK(BM_DepthChannelSend)->UseRealTime();

// Decode and track without any channel, for the share of the pipeline that is ours.
void BM_DecodeTrack(benchmark::State& state) {
  const auto payloads = typical_stream();
  std::uint64_t last_seq = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    auto envelope = decode_envelope(payloads[next]);
    next = next + 1 == payloads.size() ? 0 : next + 1;
    (void)follow_sequence(envelope->seq, last_seq);
    benchmark::DoNotOptimize(envelope);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeTrack);

}  // namespace

BENCHMARK_MAIN();
