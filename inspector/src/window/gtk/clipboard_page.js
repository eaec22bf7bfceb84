// The frontend's top frame: navigator.clipboard.writeText hands the text to the program, which
// puts it on the desktop's clipboard (clipboard.hpp says why WebKit's own call is refused).
(() => {
  'use strict';
  const clipboard = navigator.clipboard;
  if (window.top !== window || !clipboard) return;
  Object.defineProperty(clipboard, 'writeText', {
    configurable: true,
    writable: true,
    value: function writeText(text) {
      document.dispatchEvent(new CustomEvent('brimly-clipboard-write', {detail: String(text)}));
      return Promise.resolve();
    },
  });
})();
