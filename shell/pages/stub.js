// One bridge function of the page, registered once per bound name with the placeholder on
// the last line replaced by that name as a string literal. All stubs of a document share one table of pending calls; the
// first stub to run makes it, with the document's own random token. The host echoes the
// token when it settles a call, so a result meant for a document that has since been
// replaced never settles a call of the new one, though both count from 1.
(function (name) {
  'use strict';
  let calls = window.__VL_calls;
  if (!calls) {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    calls = {
      token: Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(''),
      next: 1,
      pending: new Map(),
      stringify: JSON.stringify,
    };
    Object.defineProperty(window, '__VL_calls', { value: calls });
    Object.defineProperty(window, '__VL_settle', {
      value: function (token, seq, failed, value) {
        if (token !== calls.token) return;
        const entry = calls.pending.get(seq);
        if (!entry) return;
        calls.pending.delete(seq);
        if (failed) entry.reject(value);
        else entry.resolve(value);
      },
    });
  }
  window[name] = function () {
    const seq = calls.next;
    // JSON.stringify's rules decide what crosses: undefined becomes null, a Date its ISO
    // text; what it cannot write (a BigInt, a cycle) throws here and nothing is sent.
    const message = calls.stringify({
      token: calls.token, seq: seq, name: name, args: Array.prototype.slice.call(arguments),
    });
    calls.next = seq + 1;
    return new Promise(function (resolve, reject) {
      calls.pending.set(seq, { resolve: resolve, reject: reject });
      // Looked up at the call: the transport's script may run after the stubs' (no order
      // among document scripts is promised); once defined it can be neither replaced nor
      // removed, and no page script runs before it.
      window.__VL_send(message);
    });
  };
})("__VL_NAME__");
