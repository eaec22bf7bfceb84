// The frontend copies with navigator.clipboard.writeText, where Chrome's DevTools host puts the
// text on the system clipboard itself. A web view refuses that call outside a user's gesture
// (WebKit: NotAllowedError), and most copies come after one: an answer from the target first, and
// the Console's copy(x) has no gesture at all. So the frontend's own top frame hands the text to
// the program through `transport` (the web view's channel), and the program sets the desktop's
// clipboard.
(transport, scheme) => {
  if (window.top !== window) return;
  const own = location.protocol === scheme + ':' ||
      (location.protocol === 'http:' && location.hostname.startsWith(scheme + '.'));
  const clipboard = navigator.clipboard;
  if (!own || !clipboard) return;
  Object.defineProperty(clipboard, 'writeText', {
    configurable: true,
    writable: true,
    value: function writeText(text) {
      transport.send('brimly-clipboard ' + String(text));
      return Promise.resolve();
    },
  });
}
