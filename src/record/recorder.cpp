/*
 * Feed threads append encoded items to queue_ under mutex_. The writer thread swaps that buffer
 * for its own empty one, then compresses and writes with the lock released, so a slow disk costs
 * dropped records rather than a stalled feed. A failed write sets stopped_, which is atomic
 * because puts look at it before taking the lock.
 */
#include "record/recorder.hpp"

#include <fmt/format.h>

#include <utility>

namespace ladderscope::record {

Header header_now(const std::string& program, const std::string& source) {
  Header header;
  header.program = program;
  header.source = source;
  header.started_unix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return header;
}

Result<std::shared_ptr<Recorder>> Recorder::start(const std::string& path, const Header& header,
                                                  Warn warn, Options options) {
  auto writer = FileWriter::create(path, header);
  if (!writer) return writer.error();
  std::shared_ptr<Recorder> recorder(new Recorder(std::move(*writer), std::move(warn), options));
  // The thread gets a raw pointer: a shared_ptr held by it would keep the recorder alive, and the
  // destructor that ends the loop would never run.
  recorder->thread_ = std::thread([raw = recorder.get()] { raw->run(); });
  return recorder;
}

Recorder::Recorder(FileWriter writer, Warn warn, Options options)
    : writer_(std::move(writer)), warn_(std::move(warn)), options_(options) {
  queue_.reserve(2 * options_.hand_over_bytes);
}

Recorder::~Recorder() {
  finish();
}

void Recorder::finish() {
  // Held across the join, so a second caller waits until the writer is gone and then finds the
  // thread no longer joinable. mutex_ must be free by then, since run() needs it to see closing_.
  std::lock_guard finishing(finish_mutex_);
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::int64_t Recorder::since_start(std::chrono::steady_clock::time_point time) const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time - started_).count();
}

std::uint64_t Recorder::begin_segment(const std::string& symbol, const std::string& source) {
  return begin_segment(symbol, source, std::chrono::steady_clock::now());
}

std::uint64_t Recorder::begin_segment(const std::string& symbol, const std::string& source,
                                      std::chrono::steady_clock::time_point started) {
  const std::int64_t at = since_start(started);
  std::lock_guard lock(mutex_);
  // Never dropped: without it the records after would belong to the wrong symbol.
  append_item(queue_, SegmentStart{at, symbol, source});
  // Raising the number shuts out the previous session: its later puts carry the old one and return
  // without queueing.
  return ++segment_;
}

std::uint64_t Recorder::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void Recorder::stop_recording(const Error& error) {
  stopped_.store(true, std::memory_order_relaxed);
  warn_(fmt::format("Recording stopped: {}", error.describe()));
}

void Recorder::run() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> taken;
  taken.reserve(2 * options_.hand_over_bytes);
  std::uint64_t reported = 0;
  auto last_flush = Clock::now();
  for (;;) {
    bool closing = false;
    std::uint64_t dropped = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, options_.poll_interval, [&] { return closing_ || waking_; });
      waking_ = false;
      taken.swap(queue_);
      // Read under the same lock as the swap, so once closing is seen, the bytes queued before it
      // are in `taken` and get written before the stream ends.
      closing = closing_;
      dropped = dropped_;
    }
    // After a failure the bytes are still taken and thrown away, as begin_segment goes on
    // queueing.
    if (!stopped() && !taken.empty()) {
      if (Status written = writer_.write_encoded(taken); !written) stop_recording(written.error());
    }
    // Both buffers keep their capacity: after the first busy second nothing is allocated.
    taken.clear();
    if (dropped > reported) {
      // dropped_ is a running total: with 5 reported and 12 dropped, this warns of 7.
      warn_(fmt::format("Recording fell behind: {} records dropped", dropped - reported));
      reported = dropped;
    }
    const auto now = Clock::now();
    if (!stopped() && (closing || now - last_flush >= options_.flush_interval)) {
      last_flush = now;
      if (Status flushed = closing ? writer_.finish() : writer_.flush(); !flushed) {
        stop_recording(flushed.error());
      }
    }
    if (closing) return;
  }
}

}  // namespace ladderscope::record
