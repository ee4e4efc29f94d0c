// A stand-in for the Vellamoria shell's page bridge, for working on the web application in an
// ordinary browser. Inside the shell (where window.__VL_WINDOWS is already set when the page's
// scripts run) it does nothing, so it can stay in the page.
//
//   <script src="vellamoria-dev.js"></script>      before the application's own scripts, or
//   import "./vellamoria-dev.js";                  first in the application's module graph
//
// It gives the page the shell's three globals and six functions with the shell's behaviour as
// the page sees it: the same argument checks and rejection texts (plain strings), the strict
// base64 with the same error offsets, the same file names, promises that settle in a later
// turn in call order. What the shell does on the workstation happens here the browser's way:
// the identity is kept in localStorage (one per role), a saved file is offered as a download,
// an allowed link opens in a new tab, vlRetry reloads the page and vlExit closes the tab (or
// says on the console that it would have ended the shell).
//
// Settings, optional, read once when it loads:
//   window.__VL_DEV_SETTINGS = { role: "admin", version: "2.1.0", platform: "linux",
//                                documents: "C:\\Users\\Kasse\\Documents" };
// Defaults: role "client", version "1.0.0", platform "windows", and a documents folder that
// only stands for the real one ("%USERPROFILE%\Documents" or "~/Documents"), since a page
// cannot learn where the browser puts its downloads.
//
// It sets window.__VL_DEV = true, so a page can tell the stand-in from the shell if it must.
(function () {
  "use strict";

  const w = typeof window !== "undefined" ? window : undefined;
  if (!w || typeof w.__VL_WINDOWS !== "undefined") return;

  const given = (w.__VL_DEV_SETTINGS && typeof w.__VL_DEV_SETTINGS === "object") ? w.__VL_DEV_SETTINGS : {};
  const text = (value, fallback) => (typeof value === "string" ? value : fallback);
  const role = text(given.role, "client");
  const version = text(given.version, "1.0.0");
  const platform = text(given.platform, "windows");
  const windows = platform === "windows";
  const separator = windows ? "\\" : "/";
  const documents = text(given.documents, windows ? "%USERPROFILE%\\Documents" : "~/Documents");

  // Taken now, as the shell's call stub does, so a page that replaces them later does not
  // change what a call sends.
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  // ---- settling: in a later turn, in call order, several in one turn

  const due = [];
  // A message to ourselves is a task of its own, like the shell's answer, and unlike a
  // timer it is not slowed down when a page makes one call after the other.
  let nextTurn = (task) => setTimeout(task, 0);
  if (typeof MessageChannel === "function") {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => settleDue();
    nextTurn = () => channel.port2.postMessage(null);
  }

  function settleLater(outcome) {
    return new Promise(function (resolve, reject) {
      due.push({ outcome: outcome, resolve: resolve, reject: reject });
      if (due.length === 1) nextTurn(settleDue);
    });
  }

  function settleDue() {
    for (const call of due.splice(0)) {
      if (call.outcome.failed) call.reject(call.outcome.value);
      else call.resolve(call.outcome.value);
      // What the shell does after answering (reload, close) waits until the page has seen
      // the answer.
      if (call.outcome.then) setTimeout(call.outcome.then, 0);
    }
  }

  const resolved = (value, then) => ({ failed: false, value: value, then: then });
  const rejected = (reason) => ({ failed: true, value: reason });

  // ---- arguments as the shell receives them

  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

  // The shell reads the arguments from JSON.stringify's text: undefined, functions and NaN
  // arrive as null, a Date as its ISO text; a BigInt or a cycle throws here, in the call,
  // and nothing is answered. Then: the count must match, null is the empty text, a string is
  // itself (a lone surrogate becomes U+FFFD), and the first argument of any other kind is
  // refused.
  function receive(args, count) {
    const sent = parse(stringify(Array.prototype.slice.call(args)));
    if (sent.length !== count) return { refusal: rejected("function arguments mismatch") };
    const texts = [];
    for (const value of sent) {
      if (value === null) texts.push("");
      else if (typeof value === "string") texts.push(value.replace(loneSurrogate, "\uFFFD"));
      else {
        const kind = Array.isArray(value) ? "array" : typeof value;
        return { refusal: rejected("json: cannot decode " + kind + " as text") };
      }
    }
    return { texts: texts };
  }

  function bridgeFunction(count, run) {
    return function () {
      const received = receive(arguments, count);
      return settleLater(received.refusal || run.apply(null, received.texts));
    };
  }

  // ---- identity, one per role, in localStorage

  const memory = new Map();
  let storage = {
    getItem: (key) => (memory.has(key) ? memory.get(key) : null),
    setItem: (key, value) => void memory.set(key, String(value)),
  };
  try {
    // Blocked storage (some privacy settings, sandboxed frames) throws on access.
    w.localStorage.getItem("vellamoria-dev");
    storage = w.localStorage;
  } catch (e) {
    console.warn("vellamoria-dev.js: no localStorage here; the identity lasts until the page is left");
  }
  const identityKey = "vellamoria-dev:identity:" + role;

  function readStored() {
    try {
      const stored = parse(storage.getItem(identityKey));
      if (stored && typeof stored === "object" && !Array.isArray(stored)) {
        return {
          deviceId: typeof stored.deviceId === "string" ? stored.deviceId : "",
          name: typeof stored.name === "string" ? stored.name : "",
        };
      }
    } catch (e) {
      // Unreadable: treated as nothing stored, as the shell treats a damaged file.
    }
    return { deviceId: "", name: "" };
  }

  function store(record) {
    try {
      storage.setItem(identityKey, stringify({ deviceId: record.deviceId, name: record.name }));
    } catch (e) {
      // A full or blocked storage loses the identity, as an unwritable file does in the shell.
    }
  }

  function newDeviceId() {
    const bytes = new Uint8Array(16);
    w.crypto.getRandomValues(bytes);
    return "win-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function loadIdentity() {
    const record = readStored();
    if (record.deviceId === "") {
      record.deviceId = newDeviceId();
      store(record);
    }
    return { deviceId: record.deviceId, name: record.name, version: version, platform: platform, role: role };
  }

  // Exactly the characters with the Unicode White_Space property: not JavaScript's \s, which
  // has U+FEFF and lacks U+0085.
  const whiteSpace = /[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+/;
  const maxNameLength = 40; // code points

  function setName(name) {
    const current = loadIdentity();
    const normal = name.split(whiteSpace).filter((piece) => piece !== "").join(" ");
    if (current.name === "" && normal !== "" && role === "client") {
      store({ deviceId: current.deviceId, name: Array.from(normal).slice(0, maxNameLength).join("") });
    }
    return loadIdentity();
  }

  // ---- saving: strict base64, the shell's file names, a download

  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const sextet = new Int8Array(128).fill(-1);
  for (let i = 0; i < 64; i++) sextet[alphabet.charCodeAt(i)] = i;
  const isLineBreak = (c) => c === 10 || c === 13;

  // Standard alphabet, padding required, line breaks skipped anywhere. The offsets in the
  // errors are the shell's own (its characters before an error are all ASCII, so the offset
  // in this string is the offset in the shell's bytes too).
  function decodeBase64(s) {
    const illegal = (offset) => ({ error: "illegal base64 data at input byte " + offset });
    const bytes = new Uint8Array(Math.floor(s.length / 4) * 3 + 3);
    let size = 0;
    let at = 0;
    while (at < s.length) {
      const group = [0, 0, 0, 0];
      let length = 4;
      let afterPadding = -1;
      for (let j = 0; j < 4; j++) {
        if (at === s.length) {
          if (j === 0) return { bytes: bytes.subarray(0, size) };
          return illegal(at - j);
        }
        const c = s.charCodeAt(at++);
        const v = c < 128 ? sextet[c] : -1;
        if (v >= 0) {
          group[j] = v;
          continue;
        }
        if (isLineBreak(c)) {
          j--;
          continue;
        }
        if (c !== 61 || j < 2) return illegal(at - 1);
        if (j === 2) {
          // "==" is due; the first one is read.
          while (at < s.length && isLineBreak(s.charCodeAt(at))) at++;
          if (at === s.length) return illegal(s.length);
          if (s.charCodeAt(at) !== 61) return illegal(at - 1);
          at++;
        }
        while (at < s.length && isLineBreak(s.charCodeAt(at))) at++;
        if (at < s.length) afterPadding = at;
        length = j;
        break;
      }
      if (afterPadding >= 0) return illegal(afterPadding);
      const value = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
      for (let k = 0; k + 1 < length; k++) bytes[size++] = (value >> (16 - 8 * k)) & 0xff;
    }
    return { bytes: bytes.subarray(0, size) };
  }

  const isSeparator = (c) => c === "\\" || c === "/";
  const upper = (c) => (c >= "a" && c <= "z" ? c.toUpperCase() : c);

  // The text begins with the prefix (ASCII case aside, either separator where it has one) and
  // an element ends there.
  function startsWithElement(s, prefix) {
    if (s.length < prefix.length) return false;
    for (let i = 0; i < prefix.length; i++) {
      if (isSeparator(prefix[i]) ? !isSeparator(s[i]) : upper(prefix[i]) !== upper(s[i])) return false;
    }
    return s.length === prefix.length || isSeparator(s[prefix.length]);
  }

  function throughShare(p, from) {
    let seen = 0;
    for (let i = from; i < p.length; i++) if (isSeparator(p[i]) && ++seen === 2) return i;
    return p.length;
  }

  // "C:", "\\host\share", "\\.\device", "\\?\C:", "\??\C:", "\\.\UNC\host\share". The shell
  // looks at bytes of UTF-8: a colon is its second byte only after a one-byte character.
  function volumeLength(p) {
    if (p.length >= 2 && p[1] === ":" && p.charCodeAt(0) < 0x80) return 2;
    if (p === "" || !isSeparator(p[0])) return 0;
    if (startsWithElement(p, "\\\\.") || startsWithElement(p, "\\\\?") || startsWithElement(p, "\\??")) {
      if (p.length === 3) return 3;
      let end = 4;
      while (end < p.length && !isSeparator(p[end])) end++;
      if (startsWithElement(p.slice(4), "UNC")) return throughShare(p, end + 1);
      return end;
    }
    if (p.length >= 2 && isSeparator(p[1])) return throughShare(p, 2);
    return 0;
  }

  function exportName(suggested) {
    let name = suggested;
    if (name === "") {
      name = ".";
    } else {
      let end = name.length;
      while (end > 0 && isSeparator(name[end - 1])) end--;
      name = name.slice(0, end);
      name = name.slice(volumeLength(name));
      const cut = Math.max(name.lastIndexOf("\\"), name.lastIndexOf("/"));
      if (cut >= 0) name = name.slice(cut + 1);
      if (name === "") name = "\\";
    }
    name = name.replace(/[\\/:*?"<>|\x00-\x1f]+/g, "_");
    return name === "" || name === "." ? "Vellamoria.pdf" : name;
  }

  function offerDownload(name, bytes) {
    const doc = w.document;
    const pdf = /\.pdf$/i.test(name);
    const url = URL.createObjectURL(new Blob([bytes], { type: pdf ? "application/pdf" : "application/octet-stream" }));
    const link = doc.createElement("a");
    link.href = url;
    link.download = name;
    link.style.display = "none";
    (doc.body || doc.documentElement).appendChild(link);
    link.click();
    link.remove();
    // Some browsers read the address after click() has returned.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function saveFile(name, content) {
    const decoded = decodeBase64(content);
    if (decoded.error) return rejected(decoded.error);
    const folder = documents + separator + "Vellamoria";
    const file = exportName(name);
    // The shell's target resolves to the Documents folder itself, which cannot be written.
    if (file === "..") return rejected("open " + documents + ": " + (windows ? "Access is denied." : "Is a directory"));
    offerDownload(file, decoded.bytes);
    return resolved({ ok: true, path: folder + separator + file });
  }

  // ---- links

  // Web pages, telephone numbers and e-mail addresses only, compared as the shell does: at
  // the very start, case-sensitively.
  const allowedPrefixes = ["https://", "http://", "tel:", "mailto:"];

  function openUrl(link) {
    if (!allowedPrefixes.some((prefix) => link.startsWith(prefix))) return resolved(false);
    // No way back to this page from the opened one.
    w.open(link, "_blank", "noopener,noreferrer");
    return resolved(true);
  }

  // ---- the globals, as the shell sets them

  w.__VL_WINDOWS = true;
  w.__VL_ROLE = role;
  w.__VL_VERSION = version;
  w.__VL_DEV = true;
  w.vlGetIdentity = bridgeFunction(0, () => resolved(loadIdentity()));
  w.vlSetName = bridgeFunction(1, (name) => resolved(setName(name)));
  w.vlSaveFile = bridgeFunction(2, saveFile);
  w.vlOpenUrl = bridgeFunction(1, openUrl);
  w.vlRetry = bridgeFunction(0, () => resolved(null, () => w.location.reload()));
  w.vlExit = bridgeFunction(0, () =>
    resolved(null, () => {
      w.close();
      // Browsers close only tabs that a script opened or that have no history.
      if (!w.closed) console.info("vlExit(): the shell would end here; this tab stays open");
    }));
  console.info("vellamoria-dev.js: bridge stand-in, role " + role + ", version " + version + ", platform " + platform);
})();
