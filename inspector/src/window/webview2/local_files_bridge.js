// The embedded frontend reads source maps, and the sources they name, with fetch(); a page of
// the frontend scheme may not fetch file:// addresses. This script answers those fetches through
// the web view's message channel instead. The runtime runs it in every document and frame; the
// program answers only the frontend's own top-level page, whatever a page sends.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window) return;
  if (!/^(http:\/\/devtools\.[^/@]*|devtools:\/\/[^/@]*)\//.test(location.href)) return;

  const pageFetch = window.fetch;
  const pending = new Map();
  let lastId = 0;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer.brimlyLocalFile !== 'number') return;
    const waiting = pending.get(answer.brimlyLocalFile);
    if (!waiting) return;
    pending.delete(answer.brimlyLocalFile);
    if (typeof answer.data !== 'string') {
      // As a failed network load fails: the frontend shows its own "could not load" warning.
      waiting.reject(new TypeError('Failed to fetch: ' + answer.error));
      return;
    }
    // The bytes travel as base64.
    const binary = atob(answer.data);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    waiting.resolve(new Response(bytes, { status: 200 }));
  });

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
      webview.postMessage('brimly-local-file ' + id + ' ' + address);
    });
  };
})();
