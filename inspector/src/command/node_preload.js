'use strict';
// Loaded through NODE_OPTIONS into every node process of a command that brimly_inspector runs.
// On a process's main thread it opens the inspector on loopback, registers it with the program's
// hub and holds the process until the hub's page has set its breakpoints. Whatever goes wrong, the
// process runs on untouched; and it is never held once the program has gone.
(function brimlyPreload() {
  const address = process.env.BRIMLY_INSPECTOR_REGISTER;
  if (!address) return;
  // The package managers' own processes are not what the user debugs (their scripts' node is).
  const MANAGER = /^(npm|npx|npm-cli|npx-cli|yarn|yarnpkg|yarn-\d.*|pnpm|pnpx|corepack)$/;
  const DEADLINE_MS = 2000;
  // word[0]: the registration's outcome; word[1]: set once the main thread is out of its hold.
  const OUTCOME = { PENDING: 0, REGISTERED: 1, REFUSED: 2, GAVE_UP: 3 };
  const { PENDING, REGISTERED, GAVE_UP } = OUTCOME;
  let inspector;
  try {
    const threads = require('worker_threads');
    if (!threads.isMainThread) return;
    const path = require('path');
    const script = process.argv[1];
    if (script && MANAGER.test(path.basename(script).replace(/\.[cm]?js$/, ''))) return;
    inspector = require('inspector');
    if (inspector.url()) return;  // the user's own --inspect is in charge
    inspector.open(0, '127.0.0.1', false);
    const ws = inspector.url();
    const title = script ? path.basename(script)
                         : [path.basename(process.argv0)].concat(process.execArgv).slice(0, 3).join(' ').slice(0, 80);
    let cwd = '';
    try { cwd = process.cwd(); } catch (e) { /* a folder since removed */ }
    const argv = process.argv.slice();
    let body;
    // The hub takes at most 64 KiB: a very long command line is cut, never the registration.
    while (Buffer.byteLength(body = JSON.stringify({ pid: process.pid, ppid: process.ppid, title, argv, cwd, ws })) > 65536) {
      argv.pop();
    }
    const word = new Int32Array(new SharedArrayBuffer(8));
    const watchdog = new threads.Worker(`(${WATCHDOG})()`, {
      eval: true, name: 'brimly-preload', workerData: { address, body, word, deadline: DEADLINE_MS, OUTCOME },
    });
    watchdog.unref();
    watchdog.on('error', () => {});  // a failing watchdog must not take the process with it
    Atomics.wait(word, 0, PENDING, DEADLINE_MS);
    // One of the two threads decides: a registration that comes after the deadline is dropped.
    if (Atomics.compareExchange(word, 0, PENDING, GAVE_UP) !== REGISTERED) {
      inspector.close();
      return;
    }
    inspector.waitForDebugger();
    Atomics.store(word, 1, 1);
  } catch (e) {
    try { if (inspector && inspector.url()) inspector.close(); } catch (e2) { /* runs on */ }
  }

  function WATCHDOG() {
    const { address, body, word, deadline, OUTCOME: { PENDING, REGISTERED, REFUSED } } = require('worker_threads').workerData;
    const at = address.indexOf('/');
    const host = address.slice(0, at);
    const colon = host.lastIndexOf(':');
    const socket = require('net').connect({ host: host.slice(0, colon), port: Number(host.slice(colon + 1)) });
    let state = 'waiting';
    let head = '';
    const timer = setTimeout(() => settle(false), deadline);
    socket.setNoDelay(true);
    socket.on('connect', () => socket.write(
      `POST ${address.slice(at)} HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`));
    socket.on('data', (chunk) => {
      if (state !== 'waiting') return;
      head += chunk.toString('latin1');
      const end = head.indexOf('\r\n\r\n');
      if (end >= 0) settle(/^HTTP\/1\.1 200 /.test(head));
      else if (head.length > 16384) settle(false);
    });
    socket.on('error', () => {});
    socket.on('close', () => (state === 'held' ? release() : settle(false)));

    function settle(ok) {
      if (state !== 'waiting') return;
      clearTimeout(timer);
      if (ok && Atomics.compareExchange(word, 0, PENDING, REGISTERED) === PENDING) {
        state = 'held';
      } else {
        state = 'done';
        Atomics.compareExchange(word, 0, PENDING, REFUSED);
        socket.destroy();
      }
      Atomics.notify(word, 0);
    }

    // The lifeline has closed: let the main thread go, however far it has come towards its hold.
    function release() {
      state = 'done';
      const session = new (require('inspector').Session)();
      session.connectToMainThread();
      (function poke() {
        if (Atomics.load(word, 1) !== 0) return session.disconnect();
        session.post('Runtime.runIfWaitingForDebugger');
        setTimeout(poke, 50);
      })();
    }
  }
})();
