// The host's end of the transport, run in an isolated script world of the top document
// only. Page scripts cannot see this world's message handler or change its builtins, so the
// address it reports is the address of the document that sent the text, even when the page
// has tampered with its own world.
//
// Each text is kept here until the host has handled it. Its echo is then this very text, let
// out from here when the host asks, so a text never travels back to the page it came from (a
// saved file's is tens of megabytes). The ids carry a token of the document: an answer meant
// for a document that has since been replaced finds nothing here.
(() => {
  const handler = window.webkit.messageHandlers.vlTransport;
  const post = handler.postMessage.bind(handler);
  const where = location;
  const doc = document;
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  const token = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("") + ":";
  const kept = new Map();
  let next = 1;
  // A long text goes in parts, one message each, which the host joins: the engine converts
  // each on the host's UI thread on its own, so a saved file's tens of megabytes stall it for
  // a part at a time and are not held in several copies at once, and the host can look at
  // the sender before it keeps anything of a text. The first part goes alone: the rest follows
  // when the host says so (__vl-more), or is dropped when it refuses the text (__vl-stop), so
  // a refused page's long text costs the host one part, not its whole length. Texts sent
  // meanwhile wait, so no other message comes between the parts. A surrogate pair is never
  // split. A text with a lone surrogate, which the engine's conversion ends there, goes whole
  // when it fits in one part and is refused (not sent) when longer: no call message has one
  // (JSON.stringify writes them as escapes), and sent whole it would stall the host for all
  // of its length.
  const part = 1 << 20;
  const loneSurrogate = /\p{Cs}/u;
  const wellFormed = (text) =>
    typeof text.isWellFormed === "function" ? text.isWellFormed() : !loneSurrogate.test(text);
  const partEnd = (text, at) => {
    const end = at + part;
    const last = text.charCodeAt(end - 1);
    return last >= 0xd800 && last < 0xdc00 ? end - 1 : end;
  };
  let pending = null; // the long text whose first part awaits the host's word
  const waiting = [];
  const send = (text) => {
    const inParts = text.length > part;
    if (inParts && !wellFormed(text)) return;
    const n = next++;
    const id = token + n;
    kept.set(n, text);
    if (!inParts) {
      post({ uri: where.href, text, id });
      return;
    }
    const end = partEnd(text, 0);
    post({ uri: where.href, text: text.slice(0, end), id, more: true, size: text.length });
    pending = { id, text, at: end };
  };
  const rest = (id, go) => {
    if (!pending || pending.id !== id) return;
    const { text } = pending;
    let at = pending.at;
    pending = null;
    if (go) {
      while (text.length - at > part) {
        const end = partEnd(text, at);
        post({ uri: where.href, text: text.slice(at, end), id, more: true });
        at = end;
      }
      post({ uri: where.href, text: text.slice(at), id });
    }
    while (!pending && waiting.length) send(waiting.shift());
  };
  doc.addEventListener("__vl-send", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    if (pending) waiting.push(text);
    else send(text);
  });
  window.addEventListener("__vl-more", (event) => rest(event.detail, true), true);
  // The host answers every text, in the order they were sent: with its echo or without.
  // Whatever was sent before it has had its answer by then, so it goes too.
  const answered = (id, echo) => {
    if (typeof id !== "string" || !id.startsWith(token)) return;
    const n = Number(id.slice(token.length));
    for (const [k, text] of kept) {
      if (k > n) break;
      kept.delete(k);
      if (k === n && echo) doc.dispatchEvent(new CustomEvent("__vl-message", { detail: text }));
    }
  };
  window.addEventListener("__vl-echo", (event) => answered(event.detail, true), true);
  window.addEventListener("__vl-forget", (event) => answered(event.detail, false), true);
  // The rest of a refused text is dropped; the text itself goes when the host's answer to it
  // is out, as any other's.
  window.addEventListener("__vl-stop", (event) => rest(event.detail, false), true);
})();
