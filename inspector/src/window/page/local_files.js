// The embedded frontend reads source maps, and the sources they name, with fetch(); a page of the
// frontend scheme may not fetch file:// addresses. This script, in the frontend's own top frame,
// answers those fetches from the program instead, through `transport` (the web view's channel:
// send(text) to the program, listen(onText) for its answers). The program reads only for the
// page it loaded itself, and each answer names the document that asked: a page that replaced
// this one never takes this one's answers, nor this one another's. isFrontendPage is the page
// scripts' prelude (frontend_document.js).
(transport, scheme) => {
  if (!isFrontendPage(scheme)) return;

  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  const documentId = Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
  const pageFetch = window.fetch;
  const pending = new Map();
  let lastId = 0;

  transport.listen((text) => {
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      return;
    }
    if (!answer || !Array.isArray(answer.brimlyLocalFile)) return;
    const waiting = [];
    for (const request of answer.brimlyLocalFile) {
      if (!request || request.document !== documentId || !pending.has(request.id)) continue;
      waiting.push(pending.get(request.id));
      pending.delete(request.id);
    }
    if (waiting.length === 0) return;
    if (typeof answer.data !== 'string') {
      // As a failed network load fails: the frontend shows its own "could not load" warning.
      for (const w of waiting) w.reject(new TypeError('Load failed: ' + answer.error));
      return;
    }
    // The bytes travel as base64, whatever they are.
    const binary = atob(answer.data);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    for (const w of waiting) w.resolve(new Response(bytes, {status: 200}));
  });

  const addressOf = (input) => {
    if (typeof input === 'string') return input;
    if (input instanceof URL) return input.href;
    if (input instanceof Request) return input.url;
    return '';
  };
  window.fetch = function(input, init) {
    const address = addressOf(input);
    if (!/^file:/i.test(address)) return pageFetch.call(this, input, init);
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, {resolve, reject});
      transport.send('brimly-local-file ' + id + ' ' + documentId + ' ' + address);
    });
  };
}
