// The program's side of the frontend page's channel, in a script world of its own in the
// frontend's top frame: the page world's transport dispatches requests as events on the document,
// and the program's answers come back the same way.
(() => {
  const handler = window.webkit?.messageHandlers?.brimlyPage;
  if (window.top !== window || !handler) return;
  window.brimlyPageDeliver = (text) =>
    document.dispatchEvent(new CustomEvent('brimly-page-answer', {detail: String(text)}));
  document.addEventListener('brimly-page-request', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})();
