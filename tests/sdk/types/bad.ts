// Uses of the bridge that must not compile: each line after a marker is a type error.
// Every one of them is also refused (or misread) by the shell at run time.
export {};

async function wrong(): Promise<void> {
  // @ts-expect-error: vlGetIdentity takes no arguments
  await vlGetIdentity("x");
  // @ts-expect-error: an explicit undefined is an argument too
  await vlGetIdentity(undefined);
  // @ts-expect-error: vlSetName needs its one argument
  await vlSetName();
  // @ts-expect-error: two arguments
  await vlSetName("a", "b");
  // @ts-expect-error: a number is refused
  await vlSetName(42);
  // @ts-expect-error: a boolean is refused
  await vlSetName(true);
  // @ts-expect-error: an object is refused
  await vlSetName({ name: "Kasse" });
  // @ts-expect-error: an array is refused
  await vlSetName(["Kasse"]);
  // @ts-expect-error: a Date would pass as its ISO text: say so with toISOString()
  await vlSetName(new Date(0));
  // @ts-expect-error: a BigInt makes the call throw
  await vlSetName(1n);
  // @ts-expect-error: vlSaveFile needs the content as well
  await vlSaveFile("a.pdf");
  // @ts-expect-error: three arguments
  await vlSaveFile("a.pdf", "", "");
  // @ts-expect-error: the content is base64 text, not bytes
  await vlSaveFile("a.pdf", new Uint8Array(4));
  // @ts-expect-error: nor a Blob
  await vlSaveFile("a.pdf", new Blob([]));
  // @ts-expect-error: a URL object is not text to the bridge
  await vlOpenUrl(new URL("https://vellamoria.example/"));
  // @ts-expect-error: no arguments
  await vlOpenUrl();
  // @ts-expect-error: vlRetry takes no arguments
  await vlRetry("now");
  // @ts-expect-error: vlExit takes no arguments
  await vlExit(0);
  // @ts-expect-error: on window the same rules hold
  await window.vlOpenUrl(7);
}

async function wrongResults(): Promise<void> {
  // @ts-expect-error: vlOpenUrl resolves with a boolean
  const url: string = await vlOpenUrl("https://vellamoria.example/");
  // @ts-expect-error: vlRetry resolves with null
  const retried: undefined = await vlRetry();
  // @ts-expect-error: vlExit resolves with null
  const exited: boolean = await vlExit();
  const saved = await vlSaveFile("a.pdf", "");
  // @ts-expect-error: ok is always true
  const failed: false = saved.ok;
  // @ts-expect-error: there is no member for the file name alone
  const file: string = saved.name;
  const identity = await vlGetIdentity();
  // @ts-expect-error: no such platform
  if (identity.platform === "macos") return;
  // @ts-expect-error: no such role
  if (identity.role === "kitchen") return;
  // @ts-expect-error: the identity has no numeric members
  const n: number = identity.deviceId;
  // @ts-expect-error: __VL_WINDOWS is the boolean true, not a string
  if (__VL_WINDOWS === "true") return;
  // @ts-expect-error: the globals are read-only
  window.__VL_ROLE = "admin";
  // @ts-expect-error: __VL_ROLE names a role
  const r: "kitchen" = __VL_ROLE;
  void [url, retried, exited, failed, file, n, r];
}

void wrongResults;
void wrong;
