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
  // The watchdog starts in tens of milliseconds; only a machine under heavy load takes longer.
  const START_MS = 10000;
  // word[0]: how far the watchdog has come; word[1]: set once the main thread is out of its hold.
  const STEP = { PENDING: 0, STARTED: 1, REGISTERED: 2, REFUSED: 3, GAVE_UP: 4 };
  let inspector;
  let word = null;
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
    word = new Int32Array(new SharedArrayBuffer(8));
    const watchdog = new threads.Worker(`(${WATCHDOG})()`, {
      eval: true, name: 'brimly-preload', workerData: { address, body, word, deadline: DEADLINE_MS, STEP },
    });
    watchdog.unref();
    watchdog.on('error', () => {});  // a failing watchdog must not take the process with it
    // Held only once the watchdog runs: it alone lets the main thread go if the hub never does.
    Atomics.wait(word, 0, STEP.PENDING, START_MS);
    if (Atomics.compareExchange(word, 0, STEP.PENDING, STEP.GAVE_UP) === STEP.PENDING) {
      inspector.close();
      return;
    }
    inspector.waitForDebugger();
    if (Atomics.load(word, 0) !== STEP.REGISTERED) inspector.close();
  } catch (e) {
    try { if (inspector && inspector.url()) inspector.close(); } catch (e2) { /* runs on */ }
  } finally {
    if (word) Atomics.store(word, 1, 1);
  }

  // The registration, from a worker: the main thread is blocked in its hold meanwhile. It is sent
  // only once the hold is in place, so that the page's first message can never come before it.
  function WATCHDOG() {
    const { address, body, word, deadline, STEP } = require('worker_threads').workerData;
    if (Atomics.compareExchange(word, 0, STEP.PENDING, STEP.STARTED) !== STEP.PENDING) return;
    Atomics.notify(word, 0);
    const session = new (require('inspector').Session)();
    session.connectToMainThread();
    let state = 'waiting';
    let holding = false;
    let socket = null;
    let timer = setTimeout(() => settle(false), deadline);
    session.once('NodeRuntime.waitingForDebugger', () => {
      holding = true;
      session.post('NodeRuntime.disable');
      if (state !== 'waiting') return release();
      clearTimeout(timer);
      timer = setTimeout(() => settle(false), deadline);
      register();
    });
    session.post('NodeRuntime.enable');

    function register() {
      const at = address.indexOf('/');
      const host = address.slice(0, at);
      const colon = host.lastIndexOf(':');
      let head = '';
      socket = require('net').connect({ host: host.slice(0, colon), port: Number(host.slice(colon + 1)) });
      socket.setNoDelay(true);
      socket.on('connect', () => socket.write(
        `POST ${address.slice(at)} HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`));
      socket.on('data', (chunk) => {
        if (state !== 'waiting') return;
        head += chunk.toString('latin1');
        if (head.includes('\r\n\r\n')) settle(/^HTTP\/1\.1 200 /.test(head));
        else if (head.length > 16384) settle(false);
      });
      socket.on('error', () => {});
      // The lifeline: once it closes, nothing may keep the process held.
      socket.on('close', () => (state === 'held' ? release() : settle(false)));
    }

    function settle(ok) {
      if (state !== 'waiting') return;
      clearTimeout(timer);
      if (ok) {
        state = 'held';
        Atomics.store(word, 0, STEP.REGISTERED);
        return;
      }
      Atomics.store(word, 0, STEP.REFUSED);
      if (socket) socket.destroy();
      release();
    }

    // Harmless when the page has let the main thread go already. Sent before the hold it would be
    // lost: without word of the hold (a node that does not tell) it is sent until the main thread
    // is out.
    function release() {
      state = 'done';
      if (holding) return session.post('Runtime.runIfWaitingForDebugger', () => session.disconnect());
      (function poke() {
        if (Atomics.load(word, 1) !== 0) return session.disconnect();
        session.post('Runtime.runIfWaitingForDebugger');
        setTimeout(poke, 10);
      })();
    }
  }
})();
