// Gives every document one way to hand a text to the shell: WebView2's web-message channel.
// Neither writable nor enumerable, so a page can neither replace nor stumble over it.
Object.defineProperty(window, "__VL_send", {
  value: function (text) {
    window.chrome.webview.postMessage(text);
  },
  writable: false,
  enumerable: false,
  configurable: false,
});
