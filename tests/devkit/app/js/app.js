// A web developer's page: every bridge function once, the results told to the server as a
// request it logs; after vlRetry has brought the page back, vlExit.
(async function () {
  const report = (what, value) =>
    fetch("report?" + encodeURIComponent(JSON.stringify({ what, value }))).catch(() => {});
  const settle = (promise) => promise.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
  if (sessionStorage.getItem("retried")) {
    await report("back", { inShell: window.__VL_WINDOWS === true, dev: window.__VL_DEV === true });
    await vlExit();
    return;
  }
  const results = {
    identity: await settle(vlGetIdentity()),
    named: await settle(vlSetName("Kasse 7")),
    saved: await settle(vlSaveFile("Bon 17.pdf", btoa("%PDF-1.4 Bon 17"))),
    web: await settle(vlOpenUrl("https://example.test/hilfe")),
    mail: await settle(vlOpenUrl("mailto:kasse@example.test")),
    refused: await settle(vlOpenUrl("file:///etc/passwd")),
  };
  await report("calls", results);
  sessionStorage.setItem("retried", "1");
  await vlRetry();
})();
