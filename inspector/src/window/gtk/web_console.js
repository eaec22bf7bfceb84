// Added at document start only when BRIMLY_INSPECTOR_WEB_CONSOLE is set: hands each console
// message and each uncaught error of the page to the program, which writes it to standard error.
// WebKitGTK gives the program no console signal of its own.
(() => {
  'use strict';
  const channel = window.webkit?.messageHandlers?.brimlyWebConsole;
  if (!channel) return;

  // The script's address and line of a stack frame, as "source:line".
  const where = (frame) => {
    const match = /(?:@|\()?([^@()\s]*):(\d+):\d+\)?$/.exec(frame || '');
    return match ? match[1] + ':' + match[2] : '';
  };

  const describe = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.name + ': ' + value.message;
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {}
    try {
      return String(value);
    } catch {
      return Object.prototype.toString.call(value);
    }
  };

  const send = (level, text, source) => {
    try {
      channel.postMessage({level, text, source});
    } catch {}
  };

  for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
    const original = console[level];
    if (typeof original !== 'function') continue;
    console[level] = function (...values) {
      // The caller's frame: the first one below this function.
      const frames = (new Error().stack || '').split('\n');
      send(level, values.map(describe).join(' '), where(frames[1]));
      return original.apply(this, values);
    };
  }
  const assert = console.assert;
  console.assert = function (condition, ...values) {
    if (!condition) {
      const frames = (new Error().stack || '').split('\n');
      send('assert', ['Assertion failed'].concat(values.map(describe)).join(' '), where(frames[1]));
    }
    return assert.apply(this, [condition, ...values]);
  };

  window.addEventListener('error', (event) => {
    // A resource that failed to load fires at its element; only script errors reach the window.
    if (event.target !== window) return;
    const source = event.filename ? event.filename + ':' + event.lineno : '';
    send('uncaught', event.error instanceof Error ? describe(event.error) : String(event.message), source);
  }, true);
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    const stack = reason instanceof Error && reason.stack ? reason.stack.split('\n')[0] : '';
    send('unhandledrejection', describe(reason), where(stack));
  });
})();
