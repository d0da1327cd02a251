// The flood bench's Node peer: subscribes to relay-sim's L2 endpoint, decodes every envelope
// with msgpackr and folds it in as the program does (depth and snapshots into a Map keyed by
// side and position, each print's aggressor read from that book, RT volume kept), and times the
// first envelope to the N-th, counting every kind (a snapshot once).
//
//   node flood_peer.mjs PORT N [SYMBOL]
//
// Prints "node: N envelopes in S s: R envelopes/s; CPU C s, P per CPU second; peak RSS K KiB".
import { performance } from 'node:perf_hooks';
import { resourceUsage } from 'node:process';
import WebSocket from 'ws';
import { Unpackr } from 'msgpackr';

const port = Number(process.argv[2]);
const target = Number(process.argv[3] ?? 1000000);
const symbol = process.argv[4] ?? 'FLOOD';
if (!port || !target) {
  console.error('usage: node flood_peer.mjs PORT N [SYMBOL]');
  process.exit(2);
}

const unpackr = new Unpackr({ useRecords: false, mapsAsObjects: true });
const book = new Map(); // "bid:3" -> { price, size, exchange }
const best = { bid: 0, ask: Infinity };
let volume = 0;
let vwap = 0;
let delta = 0;
let seen = 0;
let first = 0;
let cpuAtFirst = null;

const key = (side, position) => `${side}:${position}`;
function top(side) {
  const row = book.get(key(side, 0));
  return row && row.size > 0 ? row.price : side === 'bid' ? 0 : Infinity;
}

function applyDepth(m) {
  const k = key(m.side, m.position);
  if (m.operation === 2 || m.size === 0) book.delete(k);
  else book.set(k, { price: m.price, size: m.size, exchange: m.exchange });
  if (m.position === 0) best[m.side] = top(m.side);
}

function fold(m) {
  switch (m.type) {
    case 'depth':
      applyDepth(m);
      return 1;
    case 'snapshot':
      book.clear();
      for (const row of m.bids) book.set(key('bid', row.position), row);
      for (const row of m.asks) book.set(key('ask', row.position), row);
      best.bid = top('bid');
      best.ask = top('ask');
      return 1;
    case 'trade': {
      const side = m.price >= best.ask ? 1 : m.price <= best.bid ? -1 : 0;
      delta += side * m.size;
      return 1;
    }
    case 'rt_volume':
      volume = m.total_volume;
      vwap = m.vwap;
      return 1;
    default:
      return 0;
  }
}

const socket = new WebSocket(`ws://127.0.0.1:${port}/api/ws/l2`, { perMessageDeflate: false });
const giveUp = setTimeout(() => {
  console.error(`node: only ${seen} of ${target} envelopes arrived`);
  process.exit(1);
}, 120000);

socket.on('open', () => socket.send(JSON.stringify({ action: 'subscribe', symbol })));
socket.on('message', (data, isBinary) => {
  if (!isBinary) {
    if (data.toString().includes('"ping"')) socket.send(JSON.stringify({ action: 'pong' }));
    return;
  }
  const counted = fold(unpackr.unpack(data));
  if (counted === 0) return;
  if (seen === 0) {
    first = performance.now();
    cpuAtFirst = process.cpuUsage();
  }
  seen += counted;
  if (seen === target) {
    const seconds = (performance.now() - first) / 1000;
    const used = process.cpuUsage(cpuAtFirst);
    const cpu = (used.user + used.system) / 1e6;
    clearTimeout(giveUp);
    console.log(
      `node: ${target} envelopes in ${seconds.toFixed(3)} s: ${Math.round(target / seconds)} ` +
        `envelopes/s; CPU ${cpu.toFixed(3)} s, ${Math.round(target / cpu)} per CPU second; ` +
        `peak RSS ${resourceUsage().maxRSS} KiB (book ${book.size} rows, ` +
        `volume ${volume}, vwap ${vwap.toFixed(2)}, delta ${delta})`,
    );
    socket.terminate();
  }
});
socket.on('error', (error) => {
  console.error(`node: ${error.message}`);
  process.exit(1);
});
