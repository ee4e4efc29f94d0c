// The workstation check's one bridge round trip: once the shell's own page is there, it asks
// for the identity through the bridge as any page would, and hands the outcome to the check.
(function () {
  if (window.top !== window) return;
  addEventListener('DOMContentLoaded', function () {
    __VL_send('__vl-check:loaded');
    vlGetIdentity().then(
      function (id) { __VL_send('__vl-check:ok:' + JSON.stringify(id)); },
      function (e) { __VL_send('__vl-check:failed:' + String(e)); });
  });
})();
