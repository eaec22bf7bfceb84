// The frontend copies with navigator.clipboard.writeText, where Chrome's DevTools host puts the
// text on the system clipboard itself. A web view refuses that call outside a user's gesture
// (WebKit: NotAllowedError), and most copies come after one: an answer from the target first, and
// the Console's copy(x) has no gesture at all. So the frontend's own top frame hands the text to
// the program through `transport` (the web view's channel), and the program sets the desktop's
// clipboard. isFrontendPage is the page scripts' prelude (frontend_document.js).
(transport, scheme) => {
  const clipboard = navigator.clipboard;
  if (!isFrontendPage(scheme) || !clipboard) return;
  Object.defineProperty(clipboard, 'writeText', {
    configurable: true,
    writable: true,
    value: function writeText(text) {
      transport.send('brimly-clipboard ' + String(text));
      return Promise.resolve();
    },
  });
}
