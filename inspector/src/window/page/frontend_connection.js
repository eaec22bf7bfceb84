// Added at document start to the embedded frontend's own pages. It keeps the page's WebSockets
// so that the program can end the frontend's connection to its target: no web view offers the
// embedding program a way to close a page's socket, and a script that has finished under a
// debugger does not exit until every debugger has gone.
(scheme, letGoFinished) => {
  // The frontend's own page only (isFrontendPage, the page scripts' prelude in
  // frontend_document.js): pages the frontend frames, and any other page, are left alone.
  if (!isFrontendPage(scheme) || typeof window.WebSocket !== 'function') return;

  const NativeWebSocket = window.WebSocket;
  const open = new Set();
  // A subclass, so that the constants, instanceof and the frontend's own use stay as they were.
  class TrackedWebSocket extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      open.add(this);
      this.addEventListener('close', () => open.delete(this));
      if (letGoFinished) letGoWhenFinished(this);
    }
  }

  // Node destroys its default context when the script has finished and then waits for every
  // debugger to go: the page ends its connection on that word of the protocol, never on what
  // the network does. Only these two events are parsed; every other message is looked at up to
  // its method name.
  const CREATED = '{"method":"Runtime.executionContextCreated"';
  const DESTROYED = '{"method":"Runtime.executionContextDestroyed"';
  function letGoWhenFinished(socket) {
    let defaultContext = null;
    socket.addEventListener('message', (event) => {
      const data = event.data;
      if (typeof data !== 'string' || !data.startsWith('{"method":"Runtime.executionContext')) return;
      try {
        if (data.startsWith(CREATED)) {
          const context = JSON.parse(data).params.context;
          if (context.auxData && context.auxData.isDefault) defaultContext = context.id;
        } else if (data.startsWith(DESTROYED) && defaultContext !== null &&
                   JSON.parse(data).params.executionContextId === defaultContext) {
          socket.close(1000, 'the script has finished');
        }
      } catch (e) {
        // Not the event's shape: nothing to decide on.
      }
    });
  }
  Object.defineProperty(TrackedWebSocket, 'name', {value: 'WebSocket'});
  window.WebSocket = TrackedWebSocket;

  // Called by the program (the name is spelt the same in its source). The frontend then shows
  // its own notice that the connection was closed, over what the session left on screen.
  Object.defineProperty(window, '__brimlyEndFrontendConnection', {
    value: () => {
      for (const socket of open) socket.close(1000, 'the target has finished');
    },
  });

  // Called by the program when the process behind a connection it keeps has ended (the page
  // keeps its console and sources), or while it waits for a target: a small notice in a corner,
  // gone with an empty text or a click. Text only, never markup. Asked for before the page has a
  // body, it shows once the page has one.
  let notice = null;
  let pending = null;
  Object.defineProperty(window, '__brimlyShowNotice', {
    value: (text) => {
      if (notice) notice.remove();
      notice = null;
      if (!document.body) {
        if (pending === null) {
          document.addEventListener('DOMContentLoaded', () => window.__brimlyShowNotice(pending), {once: true});
        }
        pending = text || '';
        return;
      }
      if (!text) return;
      notice = document.createElement('div');
      notice.textContent = String(text);
      notice.setAttribute('role', 'status');
      notice.style.cssText = 'position:fixed;right:12px;bottom:12px;z-index:2147483647;padding:6px 10px;' +
          'border-radius:4px;font:12px system-ui,sans-serif;background:#202124;color:#fff;opacity:.9;cursor:default';
      notice.addEventListener('click', () => window.__brimlyShowNotice(''));
      document.body.append(notice);
    },
  });
}
