// The embedded frontend reads source maps, and the sources they name, with fetch(); a page under
// the devtools scheme may not fetch file:// addresses. This script answers those fetches from the
// program instead. It runs twice in the frontend's top frame only: in the page's own world it
// takes over fetch() for file: addresses, and in a world of its own, where alone the program's
// message handler is visible and where the program's answers arrive, it carries each request to
// the program and the answer back. The two meet through events on the document, which no other
// frame or page can reach.
(() => {
  const REQUEST = 'brimly-local-file-request';
  const ANSWER = 'brimly-local-file-answer';
  if (window.top !== window || location.protocol !== 'devtools:') return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.brimlyLocalFiles;
  if (handler) {
    // Called by the program with the bytes in base64, or with why there are none.
    window.brimlyLocalFileAnswer = (id, ok, text) =>
      document.dispatchEvent(new CustomEvent(ANSWER, { detail: JSON.stringify({ id, ok, text }) }));
    document.addEventListener(REQUEST, (event) => {
      let request;
      try {
        request = JSON.parse(event.detail);
      } catch {
        return;
      }
      handler.postMessage(Number(request.id) + ' ' + String(request.url));
    });
    return;
  }

  const pageFetch = window.fetch;
  const pending = new Map();
  let lastId = 0;
  // Settled in a task of the page's own: a promise settled while the bridge's world runs has its
  // reactions left waiting.
  document.addEventListener(ANSWER, (event) => setTimeout(() => settle(event.detail), 0));
  const settle = (detail) => {
    let answer;
    try {
      answer = JSON.parse(detail);
    } catch {
      return;
    }
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (!answer.ok) {
      // As a failed network load fails: the frontend shows its own "could not load" warning.
      waiting.reject(new TypeError('Load failed: ' + answer.text));
      return;
    }
    const binary = atob(answer.text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    waiting.resolve(new Response(bytes, { status: 200 }));
  };

  const addressOf = (input) => {
    if (typeof input === 'string') return input;
    if (input instanceof URL) return input.href;
    if (input instanceof Request) return input.url;
    return '';
  };
  window.fetch = function (input, init) {
    const address = addressOf(input);
    if (!/^file:/i.test(address)) return pageFetch.call(this, input, init);
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(REQUEST, { detail: JSON.stringify({ id, url: address }) }));
    });
  };
})();
