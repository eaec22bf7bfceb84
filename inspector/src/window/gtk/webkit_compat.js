// Runs at document start in the embedded frontend's own pages, before any of the frontend's
// modules: it mends what WebKitGTK lacks and Chromium, for which the frontend is written, has
// (the selector :host-context(), ShadowRoot.prototype.getSelection).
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

  Object.defineProperty(CSSStyleSheet.prototype, 'insertRule', {
    configurable: true,
    writable: true,
    value: function insertRule(rule, index = 0) {
      try {
        return sheetInsertRule.call(this, rule, index);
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
  const rewritten = (text) => (typeof text === 'string' && HOST_CONTEXT.test(text) ? rewriteHostContext(text) : text);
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

  // WebKit has no ShadowRoot.prototype.getSelection, which Chromium has and the frontend calls
  // on its components' shadow roots (the Console's and Scope pane's object trees when expanded,
  // the filter boxes, the Scope pane's value editor, the Watch pane's suggestions, a new
  // snippet's name): each throws TypeError there, and the action does nothing. WebKit's document
  // selection covers a selection inside a shadow tree, so the root hands out its document's.
  // Remove when WebKit ships the method.
  if (typeof ShadowRoot === 'function' && !('getSelection' in ShadowRoot.prototype)) {
    Object.defineProperty(ShadowRoot.prototype, 'getSelection', {
      configurable: true,
      writable: true,
      value: function getSelection() {
        return (this.ownerDocument || document).getSelection();
      },
    });
  }
})();
