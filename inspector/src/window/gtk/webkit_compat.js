// Runs at document start in the embedded frontend's own pages, before any of the frontend's
// modules: it mends what WebKitGTK lacks and Chromium, for which the frontend is written, has
// (the selector :host-context(), ShadowRoot.prototype.getSelection).
// The frontend's files stay as they are.
(() => {
  'use strict';

  // WebKit cannot parse the selector :host-context(), and CSSStyleSheet.insertRule then throws
  // SyntaxError for the whole rule, where Chromium accepts it. The editor inserts its theme one
  // rule at a time and does not expect a throw: one such rule in the Sources panel's gutter theme
  // rejects the source view's setup, and the debugger never gets its editor (no breakpoints from
  // the gutter or keys, no execution line). Here a style rule refused for its :host-context()
  // selectors keeps the selectors the engine can parse and drops only those: what they style
  // is lost, the rest of the rule holds. The editor addresses rules by their position, so a rule
  // left with no selector still takes its place, under a selector that matches nothing.
  const NOTHING = ':not(*)';
  const HOST_CONTEXT = /:host-context\(/i;
  const scratch = new CSSStyleSheet();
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

  // The mended text of a rule the engine refused, or null when it is refused for a reason
  // Chromium shares (a selector that is wrong in any engine), which stays the engine's refusal.
  const mended = (rule) => {
    const parts = typeof rule === 'string' ? splitRule(rule) : null;
    if (!parts) return null;
    const refused = parts.selectors.filter((selector) => !parses(selector));
    if (!refused.length || !refused.every((selector) => HOST_CONTEXT.test(selector))) return null;
    const kept = parts.selectors.filter((selector) => !refused.includes(selector));
    return (kept.length ? kept.join(', ') : NOTHING) + ' ' + parts.block;
  };

  Object.defineProperty(CSSStyleSheet.prototype, 'insertRule', {
    configurable: true,
    writable: true,
    value: function insertRule(rule, index = 0) {
      try {
        return sheetInsertRule.call(this, rule, index);
      } catch (error) {
        const text = error instanceof DOMException && error.name === 'SyntaxError' ? mended(rule) : null;
        if (text === null) throw error;
        return sheetInsertRule.call(this, text, index);
      }
    },
  });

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
