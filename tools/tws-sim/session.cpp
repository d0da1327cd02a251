/*
 * Plays the TWS side of one connection: it agrees on a version, then answers requests in one
 * coroutine while another steps the market and pushes data. The two meet in the maps of open
 * requests, which handle fills and empties and tick_loop walks; neither suspends while touching
 * them, so on a single-threaded context they need no lock. Every outgoing frame passes through
 * send into one queue with one writer, which keeps frames whole and in order. Each coroutine holds
 * a shared pointer to the session, so the object outlives close until the last of them has
 * returned.
 */
#include "session.hpp"

#include "sim-common/random.hpp"
#include "sim-common/symbols.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tws/fields.hpp"
#include "tws/requests.hpp"
#include "wire.hpp"

namespace ladderscope::tws_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Built on first use and kept for the life of the program, so references and iterators into it
// stay valid.
const std::map<std::string, DemoCompany>& demo_companies() {
  static const std::map<std::string, DemoCompany> companies = {
      {"AAPL", {"AAPL", 265598, "APPLE INC", "NASDAQ", "Technology", "Computers", "Computers"}},
      {"MSFT",
       {"MSFT", 272093, "MICROSOFT CORP", "NASDAQ", "Technology", "Software",
        "Applications Software"}},
      {"TSLA",
       {"TSLA", 76792991, "TESLA INC", "NASDAQ", "Consumer, Cyclical", "Auto Manufacturers",
        "Auto-Cars/Light Trucks"}},
      {"NVDA",
       {"NVDA", 4815747, "NVIDIA CORP", "NASDAQ", "Technology", "Semiconductors",
        "Electronic Compo-Semicon"}},
      // A fund: TWS leaves industry and category empty for some of them.
      {"SPY", {"SPY", 756733, "SPDR S&P 500 ETF TRUST", "ARCA", "", "", ""}},
  };
  return companies;
}

// Request ids and request fields sit at fixed places in our range of versions.
struct Request {
  // Field 0 is the message id. A request cut short reads as if the missing fields were empty, or 0
  // as a number, so callers index without checking the length.
  std::vector<std::string> fields;
  const std::string& at(std::size_t index) const {
    static const std::string empty;
    return index < fields.size() ? fields[index] : empty;
  }
  // Text that is not an integer also gives 0, so a garbled message id falls through to the ignored
  // case in handle.
  std::int64_t number(std::size_t index) const { return tws::parse_integer(at(index)).value_or(0); }
};

// The fields "11", "1" and "5", each terminated, become three entries, and handle then cancels
// depth request 5 from index 2.
Request split(const std::string& payload) {
  Request request;
  tws::FieldReader in(payload);
  try {
    while (!in.at_end()) request.fields.emplace_back(in.text());
  } catch (const tws::MalformedMessage&) {
    // A trailing unterminated field is dropped; what came before still counts.
  }
  return request;
}

}  // namespace

// Every accepted connection takes a seed, even one that fails its handshake: with --seed 1 the
// third connection runs on seed 3. Reproducing a market therefore needs the same order of
// connections.
Session::Session(Server& server, tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      ticker_(socket_.get_executor()),
      random_(server.next_seed()),
      timeline_(server.options(), server.options().updates_per_second) {}

// The session must already be owned by a shared_ptr, which is why this cannot happen in the
// constructor.
void Session::start() {
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->run(); }, asio::detached);
}

// Requests that were halted or lost their data are left out, since their books no longer move with
// what the client is sent. The pointers hold only until the request is erased or replaced.
std::vector<std::pair<std::string, const DepthBook*>> Session::depth_books() const {
  std::vector<std::pair<std::string, const DepthBook*>> out;
  for (const auto& [req_id, request] : depth_) {
    if (request.live) out.emplace_back(request.symbol, &request.book);
  }
  return out;
}

// Reads a four-byte length and then that many bytes. The length is checked before the resize, so a
// nonsense prefix ends the connection instead of allocating a huge buffer. False covers a closed
// socket, a zero length and an excessive one alike.
asio::awaitable<bool> Session::read_frame(std::string& payload) {
  auto token = asio::as_tuple(asio::use_awaitable);
  unsigned char prefix[4];
  auto [error, read] = co_await asio::async_read(socket_, asio::buffer(prefix), token);
  (void)read;
  if (error) co_return false;
  const std::uint32_t length = tws::read_length_prefix(prefix);
  if (length == 0 || length > tws::max_frame_length) co_return false;
  payload.resize(length);
  auto [body_error, body_read] = co_await asio::async_read(socket_, asio::buffer(payload), token);
  (void)body_read;
  co_return !body_error;
}

// Runs in the fixed order of the protocol: the API marker, the client's version range, our
// version, then startApi. The version reply must go out before the second read, because the client
// waits for it. False leaves the closing to run, which flushes any rejection already queued.
asio::awaitable<bool> Session::handshake() {
  auto token = asio::as_tuple(asio::use_awaitable);
  char api[4];
  auto [error, read] = co_await asio::async_read(socket_, asio::buffer(api), token);
  (void)read;
  // The length is given explicitly because the marker ends in a NUL byte, which a plain string
  // literal comparison would lose.
  if (error || std::string_view(api, 4) != std::string_view("API\0", 4)) co_return false;
  std::string range;
  const bool have_range = co_await read_frame(range);
  if (!have_range || range.empty() || range[0] != 'v') co_return false;
  // "vMIN..MAX" or "vVERSION", maybe followed by a space and options.
  const std::string versions = range.substr(1, range.find(' ') - 1);
  // From "v100..176" this takes 176, and a single version such as "v176" is its own maximum. With
  // options behind a space, the cut above has already removed them; without a space, the huge
  // count simply takes the rest of the string.
  const auto dots = versions.find("..");
  const auto client_max =
      tws::parse_integer(dots == std::string::npos ? versions : versions.substr(dots + 2));
  if (!client_max || *client_max <= 0) co_return false;  // not a version range: hang up
  // The minimum is taken in 64 bits before the cast, so a very large number from the client cannot
  // overflow. The client's lower bound is not looked at, which lets a low --server-version act as
  // a TWS too old for it.
  sv_ = static_cast<int>(std::min<std::int64_t>(*client_max, server_.options().server_version));
  send(version_reply(sv_));

  std::string start;
  const bool have_start = co_await read_frame(start);
  if (!have_start) co_return false;
  const Request start_api = split(start);
  if (start_api.at(0) != "71") co_return false;
  client_id_ = static_cast<int>(start_api.number(2));
  // Comes before the claim, so a connection closed by the fault leaves no id to give back and does
  // not count as open.
  if (server_.take_handshake_fault()) {
    Server::event(fmt::format("handshake closed (fault) client_id={}", client_id_));
    co_return false;
  }
  if (!server_.claim(client_id_)) {
    Server::event(fmt::format("client_id={} rejected: already in use", client_id_));
    send(error_message(sv_, -1, 326,
                       "Unable to connect as the client id is already in use. Retry with a "
                       "unique client id."));
    co_return false;
  }
  // From here on close must release the client id and untrack the session. Setting this before the
  // claim succeeded would make a rejected connection free the id of the session that holds it.
  established_ = true;
  server_.track(this);
  Server::event(fmt::format("connection opened client_id={} server_version={} open={}", client_id_,
                            sv_, server_.open_sessions()));
  send(managed_accounts("DU1234567"));
  send(next_valid_id(1));
  send(error_message(sv_, -1, 2104, "Market data farm connection is OK:usfarm"));
  send(error_message(sv_, -1, 2106, "HMDS data farm connection is OK:ushmds"));
  send(error_message(sv_, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
  // Set only after the greeting, so the messages above do not count towards --half-frame-after.
  counting_ = true;
  co_return true;
}

// Keeps reading although nothing is answered, because the failing read is how the client's
// departure is noticed.
asio::awaitable<void> Session::hang() {
  Server::event("handshake hung (fault)");
  // Reads what the client sends and answers nothing, until the client gives up.
  char sink[512];
  for (;;) {
    auto [error, read] =
        co_await socket_.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (error) break;
  }
  Server::event("hung connection closed");
  close(/*flush=*/false);
}

asio::awaitable<void> Session::run() {
  if (server_.options().hang_handshake) {
    co_await hang();
    co_return;
  }
  const bool ready = co_await handshake();
  if (ready) {
    // A coroutine of its own, since the loop below sits in read_frame for as long as the client
    // asks for nothing.
    asio::co_spawn(
        socket_.get_executor(), [self = shared_from_this()] { return self->tick_loop(); },
        asio::detached);
    if (server_.options().drop_after_seconds > 0) {
      asio::co_spawn(
          socket_.get_executor(), [self = shared_from_this()] { return self->drop_later(); },
          asio::detached);
    }
    for (;;) {
      std::string payload;
      const bool got = co_await read_frame(payload);
      if (!got) break;
      handle(payload);
    }
    // The client has gone (or sent garbage): nothing queued is worth delivering, and its
    // client id must be free before it can come back with the same id.
    close(/*flush=*/false);
    co_return;
  }
  // Closes at once if nothing is being written, otherwise the writer finishes the job.
  close(/*flush=*/true);  // a 326 answer goes out before the socket closes
}

// Field positions differ between messages: 97 and 98 carry no version field, so their request id
// is at index 1, where the others have it at 2. A cancel for an unknown id erases nothing and gets
// no answer.
void Session::handle(const std::string& payload) {
  const Request request = split(payload);
  const std::int64_t id = request.number(0);
  switch (id) {
    case 9:  // reqContractDetails: msgId, version, reqId, conId, symbol, ...
      on_contract_details(request.number(2), request.at(4));
      break;
    case 10:  // reqMktDepth: ..., numRows (15), isSmartDepth (16)
      on_depth(request.number(2), request.at(4), static_cast<int>(request.number(15)),
               request.number(16) != 0);
      break;
    case 11:
      Server::event(fmt::format("cancel depth req_id={}", request.number(2)));
      // The faults scheduled for the request go with it, so a cancelled request is neither reset
      // nor halted later.
      depth_.erase(request.number(2));
      break;
    case 97:  // reqTickByTickData: msgId, reqId, conId, symbol, ..., tickType (14)
      Server::event(fmt::format("request tick_by_tick req_id={} symbol={} type={}",
                                request.number(1), request.at(3), request.at(14)));
      if (const int refusal = server_.options().refuse_trades; refusal != 0) {
        Server::event(fmt::format("tick_by_tick refused req_id={} code={} (fault)",
                                  request.number(1), refusal));
        const std::string text = tws_text(refusal);
        send(error_message(sv_, request.number(1), refusal,
                           text.empty() ? "Tick-by-tick request refused" : text));
        break;
      }
      // Asking again under the same id replaces the old stream, which is also how a client revives
      // one that went silent.
      trades_[request.number(1)] = Stream{request.at(3)};
      break;
    case 98:
      Server::event(fmt::format("cancel tick_by_tick req_id={}", request.number(1)));
      trades_.erase(request.number(1));
      break;
    case 1:  // reqMktData: msgId, version, reqId, conId, symbol, ..., genericTicks (16)
      on_market_data(request.number(2), request.at(4));
      break;
    case 2:
      Server::event(fmt::format("cancel market_data req_id={}", request.number(2)));
      market_data_.erase(request.number(2));
      break;
    default:
      Server::event(fmt::format("ignored message id={}", id));
      break;
  }
}

// The fixed companies are tried first, then the shared simulator profiles. A symbol known to
// neither gets just the end message, so the client sees an empty result and does not wait for
// more.
void Session::on_contract_details(std::int64_t req_id, const std::string& symbol) {
  Server::event(fmt::format("request contract_details req_id={} symbol={}", req_id, symbol));
  const auto& companies = demo_companies();
  if (auto it = companies.find(symbol); it != companies.end()) {
    send(contract_data(sv_, req_id, it->second));
  } else if (const auto profile = sim::profile_for(symbol); profile.company) {
    // relay-sim's invented demo companies, so that both simulators tell the same story.
    const auto& company = *profile.company;
    // Lands between 100000 and 999999 and is the same for a symbol in every run: a hash of 1234567
    // leaves 334567, giving 434567. Two symbols may share an id.
    const auto con_id = static_cast<std::int64_t>(100'000 + sim::stable_hash(symbol) % 900'000);
    send(contract_data(sv_, req_id,
                       DemoCompany{symbol, con_id, company.long_name, "NASDAQ", company.industry,
                                   company.category, company.category}));
  }
  send(contract_data_end(req_id));
}

void Session::on_depth(std::int64_t req_id, const std::string& symbol, int rows, bool smart) {
  Server::event(fmt::format("request depth req_id={} symbol={} rows={} smart={}", req_id, symbol,
                            rows, smart ? 1 : 0));
  // Checked before anything is stored, so a refused request has no book and leaves the halt for
  // the first accepted one.
  const int refusal = server_.options().refuse_depth;
  if (refusal != 0) {
    const std::string text = tws_text(refusal);
    send(error_message(sv_, req_id, refusal, text.empty() ? "Market depth request refused" : text));
    return;
  }
  if (smart) {
    send(error_message(sv_, req_id, 2152,
                       "Exchanges - Depth: ARCA; BATS; EDGX; IEX; MEMX; NSDQ; Top: BYX; CHX; "
                       "Need additional market data permissions - Depth: DRCTEDGE;"));
  }
  const auto& options = server_.options();
  // Due times are absolute steps of clock_: a request at step 40 with a halt after 40 steps is
  // halted at step 80.
  DepthFaultSchedule faults{clock_};
  if (const auto steps = steps_for(options.depth_reset_after_seconds, options.updates_per_second))
    faults.reset_at = clock_ + steps;
  const auto halt_steps = steps_for(options.depth_halt_after_seconds, options.updates_per_second);
  if (halt_steps != 0 && depth_requests_ == 0) faults.halt_at = clock_ + halt_steps;
  ++depth_requests_;
  // A repeated id gets a new book and a new fault schedule in place of the old ones. The book
  // draws its makers and sizes from random_, so each depth request shifts the random stream for
  // everything that follows.
  auto [it, inserted] = depth_.insert_or_assign(
      req_id, DepthRequest{symbol, smart, DepthBook(rows, market(symbol).mid(), random_), faults});
  (void)inserted;
  // Nothing suspends between storing the request and queueing its rows, so no update can get ahead
  // of the initial book.
  send_depth_changes(req_id, it->second, it->second.book.initial_rows());
}

void Session::on_market_data(std::int64_t req_id, const std::string& symbol) {
  Server::event(fmt::format("request market_data req_id={} symbol={}", req_id, symbol));
  if (const int refusal = server_.options().refuse_market_data; refusal != 0) {
    Server::event(fmt::format("market_data refused req_id={} code={} (fault)", req_id, refusal));
    const std::string text = tws_text(refusal);
    send(error_message(sv_, req_id, refusal, text.empty() ? "Market data request refused" : text));
    return;
  }
  market_data_[req_id] = Stream{symbol};
  SymbolMarket& symbol_market = market(symbol);
  // The market data type and the parameters go out before the first price, and the opening bid
  // sits one cent under the mid.
  send(market_data_type(req_id, 1));
  send(tick_req_params(req_id));
  send(tick_price(req_id, 1, symbol_market.mid() - 0.01, 300));
  send(tick_size(req_id, 0, 300));
  send(tick_size(req_id, 8, symbol_market.volume()));
}

// Created at the start price on first use and kept until the connection ends, so price and volume
// carry on when a client cancels and asks again. Requests for the same symbol share one mid.
SymbolMarket& Session::market(const std::string& symbol) {
  auto it = markets_.find(symbol);
  if (it == markets_.end())
    it = markets_.emplace(symbol, SymbolMarket(symbol, start_price(symbol))).first;
  return it->second;
}

// The changes must go out in the order given, because each position refers to the book as the
// earlier changes left it. Only the smart form carries the maker.
void Session::send_depth_changes(std::int64_t req_id, const DepthRequest& request,
                                 const std::vector<RowChange>& changes) {
  for (const RowChange& change : changes) {
    if (request.smart) {
      send(market_depth_l2(sv_, req_id, change.position, change.row.maker, change.operation,
                           change.side, change.row.price, change.row.size));
    } else {
      send(market_depth(req_id, change.position, change.operation, change.side, change.row.price,
                        change.row.size));
    }
  }
}

// Two counters run here. clock_ counts every period and times the faults, even while the feed is
// down, or a lost link would never come back. ticks_ counts only periods in which the market
// moved, and is what --market-steps limits.
asio::awaitable<void> Session::tick_loop() {
  const auto period = std::chrono::milliseconds(1000 / server_.options().updates_per_second);
  while (!closed_) {
    ticker_.expires_after(period);
    auto [error] = co_await ticker_.async_wait(asio::as_tuple(asio::use_awaitable));
    // The second check matters when the timer had already expired as close cancelled it: the wait
    // then reports no error.
    if (error || closed_) break;
    ++clock_;
    // Played before the pause is tested, so data flows again in the same step as the restore
    // notice. Faults also go on in a market that --market-steps holds still.
    play_faults();
    if (timeline_.feed_paused()) continue;  // no market data, and the market waits for it
    const auto step_limit = server_.options().market_steps;
    if (step_limit > 0 && ticks_ >= step_limit) continue;  // a still market, for comparisons
    ++ticks_;
    for (auto& [symbol, symbol_market] : markets_) {
      Trade trade;
      // The symbol and each live book draw from the same generator, so a seed repeats a market
      // only if the same requests are open at the same steps. The times below come from the system
      // clock and differ between runs.
      const bool traded = symbol_market.step(random_, trade);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
      const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
      for (auto& [req_id, request] : depth_) {
        if (request.symbol == symbol && request.live) {
          // Each request steps its own book, so two requests for one symbol show different rows
          // around the same mid.
          send_depth_changes(req_id, request, request.book.step(symbol_market.mid(), random_));
        }
      }
      if (!traded) continue;
      for (const auto& [req_id, stream] : trades_) {
        if (stream.symbol == symbol && stream.live) {
          send(all_last_trade(req_id, seconds, trade.price, trade.size, trade.exchange));
        }
      }
      for (const auto& [req_id, stream] : market_data_) {
        if (stream.symbol != symbol || !stream.live) continue;
        send(tick_price(req_id, 4, trade.price, trade.size));
        // Price, size, time in milliseconds, volume, average price and a flag, separated by
        // semicolons. The trade is already in the totals: a first trade at 189.51 has an average
        // of 189.51000000.
        send(tick_string(req_id, 48,
                         fmt::format("{};{};{};{};{:.8f};false", trade.price, trade.size, millis,
                                     symbol_market.volume(), symbol_market.vwap())));
        // Reached only when a trade happened, so the volume goes out for trades on steps 5, 10, 15
        // and so on, not on every fifth step.
        if (ticks_ % 5 == 0) send(tick_size(req_id, 8, symbol_market.volume()));
      }
    }
  }
}

// A fault that falls due during a pause is not lost: take accepts any step at or past the due one,
// so a reset due at step 80 with the link down until 110 plays once the feed is back, if the
// request is still live.
void Session::play_faults() {
  for (const SessionNotice& notice : timeline_.at(clock_)) play(notice);
  if (timeline_.feed_paused()) return;  // a feed that is down neither halts nor resets
  for (auto& [req_id, request] : depth_) {
    if (!request.live) continue;
    // The halt is tested first, so when both are due in the same step the request halts and its
    // reset never plays.
    if (DepthFaultSchedule::take(request.faults.halt_at, clock_)) {
      Server::event(fmt::format("depth halted req_id={} (fault)", req_id));
      send(error_message(sv_, req_id, 316, tws_text(316)));
      request.live = false;
    } else if (DepthFaultSchedule::take(request.faults.reset_at, clock_)) {
      reset_depth(req_id, request);
    }
  }
}

// Logs the event and sends its notice under id -1. The pause itself is kept by timeline_, so the
// one change made to the requests here is silencing them when data was lost.
void Session::play(const SessionNotice& notice) {
  using Kind = SessionNotice::Kind;
  switch (notice.kind) {
    case Kind::link_lost:
      Server::event(fmt::format("link lost client_id={} (fault)", client_id_));
      break;
    case Kind::link_restored:
      Server::event(fmt::format("link restored client_id={} data={} (fault)", client_id_,
                                notice.code == 1101 ? "lost" : "kept"));
      if (notice.code == 1101) {
        // Every request open now stays silent until the client asks again.
        for (auto& [req_id, request] : depth_) request.live = false;
        // The entries stay in their maps, so a later cancel still finds them.
        for (auto& [req_id, stream] : trades_) stream.live = false;
        for (auto& [req_id, stream] : market_data_) stream.live = false;
      }
      break;
    case Kind::farm_broken:
      Server::event(fmt::format("farm broken client_id={} (fault)", client_id_));
      break;
    case Kind::farm_ok:
      Server::event(fmt::format("farm ok client_id={} (fault)", client_id_));
      break;
    case Kind::session_error:
      Server::event(
          fmt::format("session error client_id={} code={} (fault)", client_id_, notice.code));
      break;
    case Kind::session_error_cleared:
      Server::event(fmt::format("session error cleared client_id={} code={} (fault)", client_id_,
                                notice.code));
      break;
  }
  // A code without a text is sent by number, such as "Notice 9999".
  const std::string text = tws_text(notice.code);
  send(error_message(sv_, -1, notice.code,
                     text.empty() ? fmt::format("Notice {}", notice.code) : text));
}

// The feed starts over: the market has gapped, TWS says so with 317 and sends the book again
// from position 0, half as deep as before (the book is thin after a gap), so that a client
// still holding the old rows shows them: shifted out of order, or left past the new rows.
void Session::reset_depth(std::int64_t req_id, DepthRequest& request) {
  Server::event(fmt::format("depth reset req_id={} (fault)", req_id));
  SymbolMarket& symbol_market = market(request.symbol);
  // Needs the depth of the old book, so it comes before the replacement. With ten rows around
  // 100.00 the mid moves to 105.00, so the old asks end at 100.10, below the lowest new bid at
  // 104.95.
  symbol_market.gap_up(request.book.rows());
  // Ten rows become five, and a book of one row keeps that row.
  request.book = DepthBook(std::max(1, request.book.rows() / 2), symbol_market.mid(), random_);
  // Goes ahead of the rows, so the client can discard its old book before the new one arrives.
  send(error_message(sv_, req_id, 317, tws_text(317)));
  send_depth_changes(req_id, request, request.book.initial_rows());
}

// close does not cancel this timer, so a session that ended early stays in memory until the time
// is up and then returns at the closed_ test.
asio::awaitable<void> Session::drop_later() {
  asio::steady_timer timer(socket_.get_executor(),
                           std::chrono::milliseconds(static_cast<std::int64_t>(
                               server_.options().drop_after_seconds * 1000)));
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error || closed_) co_return;
  Server::event(fmt::format("dropping client_id={} (fault)", client_id_));
  close(/*flush=*/false);
}

// Once the session is closed, closing or stalled, frames are discarded without a word, so callers
// need not check. It never waits; the frame is only queued.
void Session::send(std::string frame) {
  if (closed_ || closing_ || stalled_) return;
  const int half_frame_after = server_.options().half_frame_after;
  // The counter is read before it is raised, so with 2 the third frame matches. A frame of 24
  // bytes is cut to 4 + 20 / 2 = 14, while its prefix still announces 20 and leaves the client
  // waiting for ten more.
  if (counting_ && half_frame_after >= 0 && sent_after_handshake_++ == half_frame_after) {
    // The length prefix and half the payload; the rest never comes. Requests are still read.
    frame.resize(4 + (frame.size() - 4) / 2);
    stalled_ = true;
    Server::event(fmt::format("half frame sent client_id={} (fault)", client_id_));
  }
  outgoing_.push_back(std::move(frame));
  if (writing_) return;
  // Set before the coroutine is spawned, not inside it: a second send in the meantime must not
  // start another writer, and a flushing close must see that something is pending.
  writing_ = true;
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->write_loop(); },
      asio::detached);
}

asio::awaitable<void> Session::write_loop() {
  while (!outgoing_.empty() && !closed_) {
    // Moved into the coroutine, because the buffer has to stay valid until the write completes
    // while send may change the queue.
    const std::string frame = std::move(outgoing_.front());
    outgoing_.pop_front();
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(frame),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) break;
  }
  outgoing_.clear();
  // Must be cleared before the close below, which would otherwise take the writer for busy, return
  // early and leave the socket open.
  writing_ = false;
  if (closing_) close(/*flush=*/true);
}

// May be called from several coroutines, but the teardown runs once. With flush and a busy writer
// it only marks the session as closing, which makes send refuse new frames, and write_loop calls
// again when it is done. Without flush it closes at once, even in the middle of a write.
void Session::close(bool flush) {
  if (closed_) return;
  // Whatever is queued (a 326 answer, typically) goes out before the socket closes.
  closing_ = true;
  if (flush && writing_) return;  // write_loop closes once the queue is empty
  // Set before the cancel and the socket close, so that the coroutines they wake find the session
  // closed and return.
  closed_ = true;
  ticker_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  if (established_) {
    // Released before the event line, so the count of open connections in it no longer includes
    // this one.
    server_.release(client_id_);
    server_.untrack(this);
    Server::event(
        fmt::format("connection closed client_id={} open={}", client_id_, server_.open_sessions()));
  }
}

}  // namespace ladderscope::tws_sim
