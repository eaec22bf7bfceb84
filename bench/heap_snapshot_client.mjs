// A scripted frontend for bench/heap_snapshot.sh (node 22 or later: the global WebSocket). Takes
// HeapProfiler.takeHeapSnapshot of one node process over connections held open side by side,
// node's own WebSocket ("direct") and one or more of the program's hubs, in turns (the order
// turning round by round); each message is parsed as the frontend parses it (through a hub the
// Target wrapper, then the message inside). Prints one line a snapshot: "NAME SECONDS CHUNKS
// BYTES".
//
//   node heap_snapshot_client.mjs ROUNDS ws://DIRECT NAME=ws://HUB...
// BRIMLY_BENCH_PARSE=0: chunks are only counted, not parsed, which leaves the relay's own share.
const parse = process.env.BRIMLY_BENCH_PARSE !== '0';
const rounds = Number(process.argv[2]);
const directUrl = process.argv[3];
const hubUrls = process.argv.slice(4).map((argument) => argument.split(/=(.*)/s).slice(0, 2));
const ORIGIN = 'devtools://localhost';

function open(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers: { Origin: ORIGIN } });
    ws.onopen = () => resolve(ws);
    ws.onerror = (event) => reject(new Error(`${url}: ${event.message}`));
  });
}

// One protocol session: `send` posts a command, `onMessage` gets every message of the target.
class Session {
  constructor(ws, wrapped) {
    this.ws = ws;
    this.wrapped = wrapped;
    this.nextId = 1;
    this.pending = new Map();
    this.onEvent = () => {};
    this.sessionId = null;
    this.outerId = 1000000;
    this.outerPending = new Map();
    ws.onmessage = (event) => this.receive(event.data);
  }
  receive(text) {
    if (!parse && text.slice(0, 200).includes('"HeapProfiler.addHeapSnapshotChunk')) {
      this.onEvent({ method: 'HeapProfiler.addHeapSnapshotChunk', params: { chunk: text } });
      return;
    }
    let message = JSON.parse(text);
    if (this.wrapped) {
      if (message.id !== undefined) {
        const done = this.outerPending.get(message.id);
        this.outerPending.delete(message.id);
        if (done) done(message);
        return;
      }
      if (message.method !== 'Target.receivedMessageFromTarget') {
        if (message.method === 'Target.targetCreated' && this.onTarget) this.onTarget(message.params.targetInfo);
        return;
      }
      message = JSON.parse(message.params.message);
    }
    if (message.id !== undefined) {
      const done = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (done) done(message);
    } else {
      this.onEvent(message);
    }
  }
  outer(method, params) {
    const id = this.outerId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve) => this.outerPending.set(id, resolve));
  }
  send(method, params = {}) {
    const id = this.nextId++;
    const text = JSON.stringify({ id, method, params });
    if (this.wrapped) {
      this.ws.send(JSON.stringify({ id: this.outerId++, method: 'Target.sendMessageToTarget', params: { sessionId: this.sessionId, message: text } }));
    } else {
      this.ws.send(text);
    }
    return new Promise((resolve) => this.pending.set(id, resolve));
  }
  // Through the hub: the page's first steps, as node_app.html takes them.
  async attach() {
    const target = new Promise((resolve) => { this.onTarget = resolve; });
    await this.outer('Target.setDiscoverTargets', { discover: true });
    const info = await target;
    const answer = await this.outer('Target.attachToTarget', { targetId: info.targetId, flatten: false });
    this.sessionId = answer.result.sessionId;
  }
}

async function snapshot(session) {
  let chunks = 0;
  let bytes = 0;
  session.onEvent = (message) => {
    if (message.method === 'HeapProfiler.addHeapSnapshotChunk') {
      chunks += 1;
      bytes += message.params.chunk.length;
    }
  };
  const start = performance.now();
  const answer = await session.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  const seconds = (performance.now() - start) / 1000;
  if (answer.error) throw new Error(JSON.stringify(answer.error));
  return { seconds, chunks, bytes };
}

const sessions = [['direct', new Session(await open(directUrl), false)]];
for (const [name, url] of hubUrls) {
  const hub = new Session(await open(url), true);
  await hub.attach();
  sessions.push([name, hub]);
}
for (const [, session] of sessions) {
  await session.send('HeapProfiler.enable');
  await session.send('Runtime.runIfWaitingForDebugger');
  // One unmeasured snapshot each: the first one pays node's own warm-up.
  await snapshot(session);
}
for (let round = 0; round < rounds; round += 1) {
  const shift = round % sessions.length;
  for (const [name, session] of [...sessions.slice(shift), ...sessions.slice(0, shift)]) {
    const { seconds, chunks, bytes } = await snapshot(session);
    console.log(`${name} ${seconds.toFixed(4)} ${chunks} ${bytes}`);
  }
}
for (const [, session] of sessions) session.ws.close();
