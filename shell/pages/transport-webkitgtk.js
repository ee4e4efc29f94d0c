// Page side of the WebKitGTK transport, in the page's own script world and in the top
// document only. The channel to the host lives in an isolated world that page scripts cannot
// reach (transport-webkitgtk-relay.js); this side hands each text to it through an event on
// the top document, which a frame of another origin cannot reach. The builtins are taken
// now, before any script of the page can replace them.
(() => {
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Event = CustomEvent;
  const doc = document;
  Object.defineProperty(window, "__VL_send", {
    value: function (text) {
      dispatch.call(doc, new Event("__vl-send", { detail: String(text) }));
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
