// Shared by the bridge test pages: how a promise ended, and reporting to the test server.
function outcome(promise) {
  return promise.then(
    (value) => ({ how: 'resolved', type: typeof value, value: value }),
    (error) => ({ how: 'rejected', type: typeof error, isError: error instanceof Error, value: String(error) }));
}

function report(page, data) {
  return fetch('/report', { method: 'POST', body: JSON.stringify({ page: page, data: data }), keepalive: true });
}

function failed(page, error) {
  return report(page, { error: String(error && error.stack || error) });
}
