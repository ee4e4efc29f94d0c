// The host's end of the transport, run in an isolated script world of the top document
// only. Page scripts cannot see this world's message handler or change its builtins, so the
// address it reports is the address of the document that sent the text, even when the page
// has tampered with its own world.
(() => {
  const handler = window.webkit.messageHandlers.vlTransport;
  const post = handler.postMessage.bind(handler);
  const where = location;
  document.addEventListener("__vl-send", (event) => {
    if (typeof event.detail === "string") post({ uri: where.href, text: event.detail });
  });
})();
