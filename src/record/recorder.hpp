// Records a run's feed records to a file without ever holding up the feed: taps hand records
// to a bounded queue, and a writer thread of its own compresses and writes them. When the
// queue is full, records are dropped and counted, never waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "record/format.hpp"
#include "record/recording_file.hpp"

namespace ladderscope::record {

// Encodes what a channel's value records; nothing for a value that changes nothing.
template <class Value>
void append_value(std::vector<std::uint8_t>& out, std::int64_t at, const Value& value) {
  append_entry(out, at, value);
}
inline void append_value(std::vector<std::uint8_t>& out, std::int64_t at,
                         const std::optional<CompanyInfo>& value) {
  if (value) append_entry(out, at, *value);
}
inline void append_value(std::vector<std::uint8_t>& out, std::int64_t at,
                         const DepthStatus& value) {
  append_entry(out, at, DepthStatusRecord{value});
}

class Recorder {
 public:
  // Receives each warning the writer has (records dropped, a write that failed).
  using Warn = std::function<void(const std::string&)>;

  struct Options {
    // Encoded bytes waiting for the writer at most; a busy flood fills a few MiB between two
    // looks of the writer.
    std::size_t capacity_bytes = 16 << 20;
    // The writer is woken once this much waits, so that the queue stays small enough to stay
    // in cache and never grows (and copies itself) under a flood.
    std::size_t hand_over_bytes = 256 << 10;
    std::chrono::milliseconds flush_interval{1000};
    std::chrono::milliseconds poll_interval{50};  // how often the writer takes the queue
  };

  // Creates `path` with its header and starts the writer; an error when it cannot be created.
  static Result<std::shared_ptr<Recorder>> start(const std::string& path, const Header& header,
                                                 Warn warn, Options options);
  static Result<std::shared_ptr<Recorder>> start(const std::string& path, const Header& header,
                                                 Warn warn) {
    return start(path, header, std::move(warn), Options{});
  }

  // Writes what is queued, ends the file and joins the writer.
  ~Recorder();
  // The same, from any thread, at most once (the program ending on a signal); records put
  // after it are left out.
  void finish();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The records after this belong to a session of `symbol` over `source`; returns the
  // segment's number, which its records carry.
  std::uint64_t begin_segment(const std::string& symbol, const std::string& source);
  // The same, begun at `started`: the time the session counts its own from.
  std::uint64_t begin_segment(const std::string& symbol, const std::string& source,
                              std::chrono::steady_clock::time_point started);

  // Encodes each value of `values` (one arrival time for all) into the queue, or counts it
  // dropped. Records of a segment that is no longer the current one (a session draining after
  // its end) are left out. Encoding here, on the feed's thread, leaves the writer only the
  // compression, and the queue holds bytes rather than copies of the records.
  template <class Values>
  void put_all(std::uint64_t segment, const Values& values) {
    put_all(segment, values, std::chrono::steady_clock::now());
  }
  // The same, arrived at `arrived`: the time the session applies them at, so that a replay
  // cuts time exactly where the live session did.
  template <class Values>
  void put_all(std::uint64_t segment, const Values& values,
               std::chrono::steady_clock::time_point arrived) {
    if (stopped_.load(std::memory_order_relaxed)) return;
    const std::int64_t at = since_start(arrived);
    std::lock_guard lock(mutex_);
    if (segment != segment_) return;
    for (const auto& value : values) queue(at, value);
    hand_over_when_full();
  }
  template <class Value>
  void put(std::uint64_t segment, const Value& value) {
    if (stopped_.load(std::memory_order_relaxed)) return;
    const std::int64_t at = now();
    std::lock_guard lock(mutex_);
    if (segment != segment_) return;
    queue(at, value);
    hand_over_when_full();
  }

  // Records dropped so far because the writer was behind.
  std::uint64_t dropped() const;
  // Whether a write failed and recording stopped.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  Recorder(FileWriter writer, Warn warn, Options options);
  std::int64_t now() const { return since_start(std::chrono::steady_clock::now()); }
  std::int64_t since_start(std::chrono::steady_clock::time_point time) const;
  template <class Value>
  void queue(std::int64_t at, const Value& value) {  // holds mutex_
    if (queue_.size() >= options_.capacity_bytes) {
      ++dropped_;
      return;
    }
    append_value(queue_, at, value);
  }
  void hand_over_when_full() {  // holds mutex_
    if (waking_ || queue_.size() < options_.hand_over_bytes) return;
    waking_ = true;
    wake_.notify_one();
  }
  void run();
  void stop_recording(const Error& error);

  FileWriter writer_;
  Warn warn_;
  Options options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<bool> stopped_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // closing, or the queue is full enough to take
  std::vector<std::uint8_t> queue_;  // encoded items; guarded by mutex_
  std::uint64_t dropped_ = 0;        // guarded by mutex_
  std::uint64_t segment_ = 0;        // guarded by mutex_; 0 before the first
  bool closing_ = false;             // guarded by mutex_
  bool waking_ = false;              // guarded by mutex_; the writer was told to take the queue
  std::mutex finish_mutex_;          // one thread joins the writer
  std::thread thread_;
};

// One session's way into the recording: its records go to its own segment.
class Tap {
 public:
  Tap(std::shared_ptr<Recorder> recorder, const std::string& symbol, const std::string& source)
      : recorder_(std::move(recorder)), segment_(recorder_->begin_segment(symbol, source)) {}
  Tap(std::shared_ptr<Recorder> recorder, const std::string& symbol, const std::string& source,
      std::chrono::steady_clock::time_point started)
      : recorder_(std::move(recorder)),
        segment_(recorder_->begin_segment(symbol, source, started)) {}

  template <class Values>
  void put_all(const Values& values) const {
    recorder_->put_all(segment_, values);
  }
  template <class Values>
  void put_all(const Values& values, std::chrono::steady_clock::time_point arrived) const {
    recorder_->put_all(segment_, values, arrived);
  }
  template <class Value>
  void put(const Value& value) const {
    recorder_->put(segment_, value);
  }
  void put_connection(bool up) const { recorder_->put(segment_, ConnectionChange{up}); }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::uint64_t segment_;
};

// A header for a recording starting now.
Header header_now(const std::string& program, const std::string& source);

}  // namespace ladderscope::record
