// The program's side of the frontend's copies, in a script world of its own in the frontend's
// top frame: the page's writeText (clipboard_page.js) hands its text over as an event on the
// document, which no other frame or page can reach.
(() => {
  const handler = window.webkit?.messageHandlers?.brimlyClipboard;
  if (window.top !== window || !handler) return;
  document.addEventListener('brimly-clipboard-write', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})();
