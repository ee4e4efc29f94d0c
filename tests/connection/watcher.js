// Reports every state of the top document the test cares about to the test's report server
// (REPORT_URL is put in by the test). Each document gets an ID of its own, so a page shown
// anew is told apart from the same page changing.
(function () {
  if (window.top !== window) return;
  var doc = Math.random().toString(36).slice(2);
  var seq = 0;
  var last = "";
  function report() {
    var n = document.getElementById("n");
    var button = document.querySelector("button");
    var state = {
      doc: doc, url: location.href, title: document.title,
      n: n ? n.textContent : null,
      label: button ? button.textContent : null,
      disabled: button ? button.disabled : null
    };
    var text = JSON.stringify(state);
    if (text === last) return;
    last = text;
    state.seq = ++seq;
    // keepalive: a report sent just before the document is replaced still arrives.
    fetch(REPORT_URL, { method: "POST", mode: "no-cors", keepalive: true, body: JSON.stringify(state) });
  }
  document.addEventListener("DOMContentLoaded", function () {
    report();
    new MutationObserver(report).observe(document.documentElement, {
      subtree: true, childList: true, characterData: true, attributes: true
    });
  });
})();
