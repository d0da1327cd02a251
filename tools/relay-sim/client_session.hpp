#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ladderscope::sim {

// What a session wants its transport to do next.
struct OutFrame {
  enum class Kind {
    text,    // a control text (JSON)
    binary,  // a market data payload
    close,   // an orderly close; `payload` is the reason
    drop,    // cut the connection without a close; `payload` says why
  };
  Kind kind = Kind::text;
  std::string payload;
  // A binary payload a stream transport sends as it stands, without its length prefix (a
  // message cut short on purpose); the WebSocket sends it like any binary frame.
  bool raw = false;
  // A stream transport leaves the stream open after the payload (a message that stalls).
  bool open = false;
  // A marked trade's mark: its write is logged (see TradeWriteLog).
  std::string mark{};
};

// The protocol side of one client connection, free of any transport: it is told what the client
// sent and hands out frames when the transport is ready to write. A transport (WebSocket today)
// pulls frames with `next_frame` and sleeps when there are none until the session calls the
// wake-up it was given. Runs on the hub's executor, like the hub.
class ClientSession {
 public:
  virtual ~ClientSession() = default;

  virtual void on_text(std::string_view text) = 0;
  virtual void on_ping_due() = 0;
  virtual std::optional<OutFrame> next_frame() = 0;

  void set_wakeup(std::function<void()> wake) { wake_ = std::move(wake); }

 protected:
  void wake() {
    if (wake_) wake_();
  }

 private:
  std::function<void()> wake_;
};

}  // namespace ladderscope::sim
