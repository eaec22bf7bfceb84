// Runs at document start in the embedded frontend's own pages, before any of the frontend's
// modules: it mends what WebKitGTK lacks and Chromium, for which the frontend is written, has
// (the selector :host-context(), ShadowRoot.prototype.getSelection, a zoom the page can see), and
// drops what WebKit draws where Chromium draws nothing (a search field's results button); it
// also lets the editors' caret rest as the desktop's carets do, and gives the page dropped files.
// The frontend's files stay as they are.
(() => {
  'use strict';

  // WebKit cannot parse the selector :host-context(X), which Chromium matches when the shadow
  // root's host or one of its ancestors matches X. CSSStyleSheet.insertRule then throws
  // SyntaxError for the whole rule and replaceSync() drops it: the editor inserts its theme one
  // rule at a time and does not expect a throw (one such rule in the Sources panel's gutter theme
  // rejects the source view's setup, and the debugger never gets its editor), and a component's
  // sheet loses those rules (the breakpoint condition editor's header stops being a row, the
  // dark theme's corrections of many components are gone). Such a selector is written as
  // :host(:is(X, X *)), which WebKit matches for the host and its ancestors in the host's own
  // tree: all that :host-context(X) matches but for ancestors beyond an enclosing shadow root.
  // A rule still refused keeps the selectors the engine can parse and drops the others; the
  // editor addresses rules by their position, so a rule left with no selector still takes its
  // place, under a selector that matches nothing.
  const NOTHING = ':not(*)';
  const HOST_CONTEXT = /:host-context\(/i;
  const scratch = new CSSStyleSheet();

  // The text with each :host-context(X) outside strings and comments written as
  // :host(:is(X, X *)); X keeps its own parentheses.
  const rewriteHostContext = (text) => {
    let out = '';
    let at = 0;
    while (at < text.length) {
      const c = text[at];
      if (c === '"' || c === "'") {
        let end = at + 1;
        while (end < text.length && text[end] !== c) end += text[end] === '\\' ? 2 : 1;
        out += text.slice(at, end + 1);
        at = end + 1;
      } else if (c === '/' && text[at + 1] === '*') {
        const end = text.indexOf('*/', at + 2);
        const stop = end < 0 ? text.length : end + 2;
        out += text.slice(at, stop);
        at = stop;
      } else if (c === ':' && text.slice(at, at + 14).toLowerCase() === ':host-context(') {
        let depth = 1;
        let end = at + 14;
        for (; end < text.length && depth > 0; ++end) {
          if (text[end] === '\\') ++end;
          else if (text[end] === '(') ++depth;
          else if (text[end] === ')') --depth;
        }
        if (depth > 0) return out + text.slice(at);
        const argument = text.slice(at + 14, end - 1).trim();
        out += ':host(:is(' + argument + ', ' + argument + ' *))';
        at = end;
      } else {
        out += c;
        ++at;
      }
    }
    return out;
  };
  const sheetInsertRule = CSSStyleSheet.prototype.insertRule;

  // Whether the engine parses `selector` as a style rule's selector.
  const parses = (selector) => {
    try {
      sheetInsertRule.call(scratch, selector + '{}', 0);
      scratch.deleteRule(0);
      return true;
    } catch {
      return false;
    }
  };

  // The rule's selector list and its block, or null when it is no plain style rule. Commas and
  // braces inside parentheses, brackets or strings do not split the list.
  const splitRule = (rule) => {
    const selectors = [];
    let depth = 0;
    let quote = '';
    let start = 0;
    for (let at = 0; at < rule.length; ++at) {
      const c = rule[at];
      if (quote) {
        if (c === '\\') ++at;
        else if (c === quote) quote = '';
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === '\\') {
        ++at;
      } else if (c === '(' || c === '[') {
        ++depth;
      } else if (c === ')' || c === ']') {
        --depth;
      } else if (depth === 0 && c === ',') {
        selectors.push(rule.slice(start, at).trim());
        start = at + 1;
      } else if (depth === 0 && c === '{') {
        selectors.push(rule.slice(start, at).trim());
        return selectors[0].startsWith('@') ? null : {selectors, block: rule.slice(at)};
      }
    }
    return null;
  };

  // The rule with its :host-context() selectors dropped, or null when it is refused for a reason
  // Chromium shares (a selector that is wrong in any engine), which stays the engine's refusal.
  const withoutHostContext = (rule) => {
    const parts = splitRule(rule);
    if (!parts) return null;
    const refused = parts.selectors.filter((selector) => !parses(selector));
    if (!refused.length || !refused.every((selector) => HOST_CONTEXT.test(selector))) return null;
    const kept = parts.selectors.filter((selector) => !refused.includes(selector));
    return (kept.length ? kept.join(', ') : NOTHING) + ' ' + parts.block;
  };

  // What to insert in place of a rule the engine refused, best first.
  const mended = (rule) => {
    if (typeof rule !== 'string' || !HOST_CONTEXT.test(rule)) return [];
    return [rewriteHostContext(rule), withoutHostContext(rule)].filter((text) => text !== null);
  };

  // CodeMirror draws the editors' caret itself (the Sources editor, the Console prompt): a layer
  // that a CSS animation (cm-blink) blinks every 0.6 s for as long as the editor has the focus,
  // however long the user has been away. GTK's own fields stop their caret after the desktop's
  // blink timeout, and the window stops WebKit's own caret so (caret_blink.cpp); the program then
  // tells the page too (__brimlyCaretBlink(false)), and until the next input the editors' caret
  // rests shown: the caret rule's animation is none, which outweighs the name the editor sets on
  // its layer. Every such rule CodeMirror inserts (one sheet per document) is kept here.
  const caretRules = new Map();
  let caretRests = false;
  const applyCaretBlink = (rule, name) => {
    if (caretRests) rule.style.setProperty('animation-name', 'none', 'important');
    else rule.style.setProperty('animation-name', name);
  };
  const keepCaretRule = (rule) => {
    if (!(rule instanceof CSSStyleRule)) return;
    const name = rule.style.getPropertyValue('animation-name');
    if (!name.startsWith('cm-blink')) return;
    caretRules.set(rule, name);
    if (caretRests) applyCaretBlink(rule, name);
  };
  Object.defineProperty(window, '__brimlyCaretBlink', {
    value: (blinks) => {
      caretRests = !blinks;
      for (const [rule, name] of caretRules) applyCaretBlink(rule, name);
    },
  });

  Object.defineProperty(CSSStyleSheet.prototype, 'insertRule', {
    configurable: true,
    writable: true,
    value: function insertRule(rule, index = 0) {
      try {
        const at = sheetInsertRule.call(this, rule, index);
        keepCaretRule(this.cssRules[at]);
        return at;
      } catch (error) {
        if (!(error instanceof DOMException && error.name === 'SyntaxError')) throw error;
        for (const text of mended(rule)) {
          try {
            return sheetInsertRule.call(this, text, index);
          } catch (again) {
            if (!(again instanceof DOMException && again.name === 'SyntaxError')) throw again;
          }
        }
        throw error;
      }
    },
  });

  // A whole sheet's text, as the frontend sets its components' styles: the text of a <style>
  // element, or a constructed sheet's.
  const rewritten = (text) =>
    typeof text === 'string' && HOST_CONTEXT.test(text) ? rewriteHostContext(text) : text;
  const textContent = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
  Object.defineProperty(HTMLStyleElement.prototype, 'textContent', {
    configurable: true,
    enumerable: true,
    get() {
      return textContent.get.call(this);
    },
    set(text) {
      textContent.set.call(this, rewritten(text));
    },
  });
  for (const name of ['replaceSync', 'replace']) {
    const original = CSSStyleSheet.prototype[name];
    if (typeof original !== 'function') continue;
    Object.defineProperty(CSSStyleSheet.prototype, name, {
      configurable: true,
      writable: true,
      value: {
        [name](text) {
          return original.call(this, rewritten(text));
        },
      }[name],
    });
  }

  // WebKit draws a results button, a magnifier with a menu of recent searches, inside a search
  // field that has a `results` attribute; Chromium has no such button and ignores the attribute.
  // The Search tool sets results="0", and WebKit showed a second magnifier in its field, beside
  // the frontend's own. An input is given no `results` attribute here.
  const elementSetAttribute = Element.prototype.setAttribute;
  Object.defineProperty(HTMLInputElement.prototype, 'setAttribute', {
    configurable: true,
    writable: true,
    value: function setAttribute(name, value) {
      if (String(name).toLowerCase() === 'results') return undefined;
      return elementSetAttribute.call(this, name, value);
    },
  });

  // WebKit's page zoom, which the window sets (Ctrl+=, Ctrl+-, Ctrl+0), leaves devicePixelRatio
  // as it is; Chrome's zoom of its DevTools window changes it and the host's zoom factor. The
  // frontend's tab strips measure their labels again only when one of those two changes, so after
  // a zoom change they kept the widths measured at the old zoom and the labels stayed cut
  // ("Sourc…") with room to spare until a reload. The host's zoom factor here is the window's:
  // the program tells it (__brimlySetZoom) at every load and after every change, and a resize
  // event lets the frontend's zoom manager see it, as Chrome's zoom resizes the page.
  let zoom = 1;
  let frontendHost;
  Object.defineProperty(globalThis, 'InspectorFrontendHost', {
    configurable: true,
    get: () => frontendHost,
    set: (host) => {
      frontendHost = host;
      if (host !== null && typeof host === 'object') {
        Object.defineProperty(host, 'zoomFactor', {configurable: true, writable: true, value: () => zoom});
      }
    },
  });
  Object.defineProperty(window, '__brimlySetZoom', {
    value: (factor) => {
      if (typeof factor !== 'number' || !(factor > 0) || factor === zoom) return;
      zoom = factor;
      window.dispatchEvent(new Event('resize'));
    },
  });

  // WebKitGTK hands a page only the text/uri-list of a file manager's drop, never its files, so
  // the frontend's drop targets (Performance's for a profile or trace) got nothing they could
  // open. The window takes such a drop itself, reads the local files and calls this with them
  // ({x, y, files: [{name, data: base64}], uris}); the page then gets the drag's enter, over and
  // drop at that point, with the files in the event's dataTransfer, as Chromium gives them.
  const deepestAt = (x, y) => {
    let element = document.elementFromPoint(x, y);
    while (element && element.shadowRoot) {
      const inner = element.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === element) break;
      element = inner;
    }
    return element || document.body;
  };
  const droppedTransfer = (drop) => {
    const files = drop.files.map(({name, data}) => {
      const text = atob(data);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      return new File([bytes], name);
    });
    const list = drop.uris.join('\r\n');
    try {
      const transfer = new DataTransfer();
      for (const file of files) transfer.items.add(file);
      if (list) transfer.setData('text/uri-list', list);
      return transfer;
    } catch {
      // A WebKit without a constructible DataTransfer: the members the frontend reads.
      const items = files.map((file) => ({kind: 'file', type: file.type, getAsFile: () => file}));
      if (list) items.push({kind: 'string', type: 'text/uri-list', getAsString: (done) => done(list)});
      return {items, files, types: [...(files.length ? ['Files'] : []), ...(list ? ['text/uri-list'] : [])],
              getData: (type) => (type === 'text/uri-list' ? list : ''), dropEffect: 'none', effectAllowed: 'all'};
    }
  };
  Object.defineProperty(window, '__brimlyDrop', {
    value: (drop) => {
      if (!drop || !Array.isArray(drop.files) || !Array.isArray(drop.uris)) return;
      const transfer = droppedTransfer(drop);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        // Asked again each time: the drag-over shows the target's own drop mask, which takes the drop.
        const event = new DragEvent(type, {bubbles: true, cancelable: true, composed: true,
                                           clientX: drop.x, clientY: drop.y});
        Object.defineProperty(event, 'dataTransfer', {configurable: true, value: transfer});
        deepestAt(drop.x, drop.y).dispatchEvent(event);
      }
    },
  });

  // WebKit has no ShadowRoot.prototype.getSelection, which Chromium has and the frontend calls
  // on its components' shadow roots (the Console's and Scope pane's object trees when expanded,
  // the heap snapshot's Class filter, the Scope pane's value editor, the Watch pane's
  // suggestions, a new snippet's name): each throws TypeError there, and the action does nothing. WebKit's document
  // selection does hold a selection inside a shadow tree, but reports its ends at the shadow
  // host (anchorNode is the host's parent, isCollapsed is true for a selected word), so code
  // that looks where the caret is finds it outside the component: the Watch pane's expression
  // then never gets suggestions. A shadow root's selection is therefore the document's, with
  // the ends read through getComposedRanges() for that root, as Chromium reports them there;
  // every change goes to the document's selection, a range added as its two ends.
  // Remove when WebKit ships the method.
  if (typeof ShadowRoot === 'function' && !('getSelection' in ShadowRoot.prototype)) {
    const documentSelection = (root) => (root.ownerDocument || document).getSelection();
    const revealed =
      typeof Selection === 'function' && typeof Selection.prototype.getComposedRanges === 'function';

    // The selection's range with its ends in this root where they are in it (or deeper in,
    // then at the inner host), or null when there is none.
    const composedRange = (root) => {
      const selection = documentSelection(root);
      if (!selection || !selection.rangeCount) return null;
      return selection.getComposedRanges({shadowRoots: [root]})[0] || null;
    };
    // The selection's anchor and focus as [node, offset] seen from the root, or null.
    const ends = (root) => {
      const r = composedRange(root);
      if (!r) return null;
      const start = [r.startContainer, r.startOffset];
      const end = [r.endContainer, r.endOffset];
      const [anchor, focus] = documentSelection(root).direction === 'backward' ? [end, start] : [start, end];
      return {anchor, focus, collapsed: r.collapsed};
    };

    // Members read from the composed range; all others are the document selection's own.
    const readers = {
      anchorNode() { return ends(this.root)?.anchor[0] ?? null; },
      anchorOffset() { return ends(this.root)?.anchor[1] ?? 0; },
      focusNode() { return ends(this.root)?.focus[0] ?? null; },
      focusOffset() { return ends(this.root)?.focus[1] ?? 0; },
      isCollapsed() { return ends(this.root)?.collapsed ?? true; },
      type() {
        const found = ends(this.root);
        return !found ? 'None' : found.collapsed ? 'Caret' : 'Range';
      },
    };
    readers.baseNode = readers.anchorNode;
    readers.baseOffset = readers.anchorOffset;
    readers.extentNode = readers.focusNode;
    readers.extentOffset = readers.focusOffset;

    class ShadowRootSelection {
      constructor(root) {
        this.root = root;
      }
      // A live range over the composed one: the frontend reads and copies it.
      getRangeAt(index) {
        const r = index === 0 ? composedRange(this.root) : null;
        if (!r) return documentSelection(this.root).getRangeAt(index);
        const range = new Range();
        range.setStart(r.startContainer, r.startOffset);
        range.setEnd(r.endContainer, r.endOffset);
        return range;
      }
      containsNode(node, allowPartialContainment = false) {
        const r = composedRange(this.root);
        if (!r || !node) return false;
        const range = this.getRangeAt(0);
        try {
          if (allowPartialContainment) return range.intersectsNode(node);
          const whole = new Range();
          whole.selectNode(node);
          return range.compareBoundaryPoints(Range.START_TO_START, whole) <= 0 &&
              range.compareBoundaryPoints(Range.END_TO_END, whole) >= 0;
        } catch {
          return false;
        }
      }
      // WebKit's addRange() ignores a range inside a shadow tree: the frontend's prompts put
      // their caret back so after measuring where a suggestion goes, and it would be lost.
      addRange(range) {
        const selection = documentSelection(this.root);
        if (selection.rangeCount) return;
        selection.setBaseAndExtent(range.startContainer, range.startOffset, range.endContainer, range.endOffset);
      }
      toString() {
        return documentSelection(this.root).toString();
      }
    }
    for (const name of Object.getOwnPropertyNames(Selection.prototype)) {
      if (name === 'constructor' || name in ShadowRootSelection.prototype) continue;
      const member = Object.getOwnPropertyDescriptor(Selection.prototype, name);
      if (name in readers) {
        Object.defineProperty(ShadowRootSelection.prototype, name, {configurable: true, get: readers[name]});
      } else if (typeof member.value === 'function') {
        Object.defineProperty(ShadowRootSelection.prototype, name, {
          configurable: true,
          writable: true,
          value: function (...values) {
            return member.value.apply(documentSelection(this.root), values);
          },
        });
      } else if (member.get) {
        Object.defineProperty(ShadowRootSelection.prototype, name, {
          configurable: true,
          get() {
            return member.get.call(documentSelection(this.root));
          },
        });
      }
    }

    const selections = new WeakMap();
    Object.defineProperty(ShadowRoot.prototype, 'getSelection', {
      configurable: true,
      writable: true,
      value: function getSelection() {
        if (!revealed) return documentSelection(this);
        let selection = selections.get(this);
        if (!selection) selections.set(this, (selection = new ShadowRootSelection(this)));
        return selection;
      },
    });
  }
})();
