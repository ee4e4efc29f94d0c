// Runs first in every contract page. Gives the stand-in the build the shell under test has
// (role, version, platform come in the page's query), and records what the stand-in does in
// the browser instead of letting it happen: links it opens, downloads it offers. Inside the
// shell none of this is used.
(function () {
  'use strict';
  const query = new URLSearchParams(location.search);
  window.__VL_DEV_SETTINGS = {
    role: query.get('role'),
    version: query.get('version'),
    platform: query.get('platform'),
  };

  // Links would leave the test's browser for a real one or a mail program.
  const opened = [];
  window.open = function (url, target, features) {
    opened.push([String(url), target, features]);
    return null;
  };

  // Every download offered, with its bytes; only the one the test names reaches the
  // browser's download folder, where the test reads it back.
  const downloads = [];
  const pending = [];  // the sizes, read after the click: a report waits for them
  const realDownload = query.get('download');
  addEventListener('click', (e) => {
    const link = e.target;
    if (!(link instanceof HTMLAnchorElement) || !link.hasAttribute('download')) return;
    const entry = { name: link.download, size: null };
    downloads.push(entry);
    pending.push(fetch(link.href).then((r) => r.arrayBuffer()).then(
        (b) => { entry.size = b.byteLength; }, (err) => { entry.size = String(err); }));
    if (link.download !== realDownload) e.preventDefault();
  }, true);

  window.__contractRecords = { opened: opened, downloads: downloads };
  window.__contractRecordsSettled = () => Promise.all(pending);
})();

// How a promise ended, in a form that is the same for the shell and the stand-in.
function outcome(promise) {
  return promise.then(
    (value) => ({ how: 'resolved', type: typeof value, value: value }),
    (error) => ({ how: 'rejected', type: typeof error, isError: error instanceof Error, value: String(error) }));
}

function report(page, data, keepalive) {
  return fetch('/report', { method: 'POST', body: JSON.stringify({ page: page, data: data }),
                            keepalive: !!keepalive });
}
