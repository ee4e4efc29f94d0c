// Uses of the bridge that must compile: as globals and on window, in a module.
export {};

async function everyFunction(): Promise<void> {
  const identity: VlIdentity = await vlGetIdentity();
  const id: string = identity.deviceId;
  const name: string = identity.name;
  const version: string = identity.version;
  const platform: "windows" | "linux" = identity.platform;
  const role: "client" | "admin" | "root" = identity.role;

  const named: VlIdentity = await vlSetName("Kasse 1");
  await vlSetName(null);
  await vlSetName(undefined);

  const saved: VlSaveResult = await vlSaveFile("Rechnung.pdf", "JVBERi0xLjQK");
  const ok: true = saved.ok;
  const path: string = saved.path;
  await vlSaveFile(null, undefined);

  const opened: boolean = await vlOpenUrl("https://vellamoria.example/");
  await vlOpenUrl(null);
  const retried: null = await vlRetry();
  const exited: null = await vlExit();
  void [id, name, version, platform, role, named, ok, path, opened, retried, exited];
}

async function onWindow(w: Window): Promise<void> {
  const inShell: true = w.__VL_WINDOWS;
  const role: VlRole = w.__VL_ROLE;
  const version: string = w.__VL_VERSION;
  const identity = await w.vlGetIdentity();
  await w.vlSetName(identity.name);
  await w.vlSaveFile("a.pdf", "");
  await w.vlOpenUrl("tel:+4930123456");
  await window.vlRetry();
  await window.vlExit();
  void [inShell, role, version];
}

function globals(): string {
  // Presence tests for pages that also run outside the shell.
  if (typeof __VL_WINDOWS === "undefined" || !("vlSaveFile" in window)) return "browser";
  const platform: VlPlatform = __VL_ROLE === "client" ? "windows" : "linux";
  return __VL_VERSION + platform + String(window.__VL_WINDOWS);
}

// Rejections are plain strings.
function rejections(): Promise<string> {
  return vlSaveFile("a.pdf", "%%%").then(
    (r) => r.path,
    (reason: VlRejection) => reason.slice("illegal base64 data at input byte ".length),
  );
}

// The functions keep their types when passed around or taken apart from window.
const { vlOpenUrl: open } = window;
const calls: Array<() => Promise<unknown>> = [vlGetIdentity, vlRetry, vlExit, () => open("mailto:a@b.example")];

void [everyFunction, onWindow, globals, rejections, calls];
