// Types of the Vellamoria shell's page bridge: the three globals and six functions that every
// page in the shell's window has. Include this file in your project (tsconfig "include" or
// "files", or `/// <reference path="…/vellamoria-bridge.d.ts" />`); it declares globals only
// and exports nothing.
//
// Every function returns a promise that settles in a later turn of the event loop (never
// inside the call), in the order the calls were made. A failed call is rejected with a plain
// string (see VlRejection), never with an Error object: `catch (e)` gets the text itself.
//
// Arguments cross to the shell as JSON.stringify writes them. A text parameter accepts a
// string, or null / undefined (which the shell receives as the empty text); anything else is
// refused. The types here accept exactly string | null | undefined. At run time a Date would
// pass as its ISO text and NaN as the empty text, and a BigInt or a cyclic object makes the
// call throw a TypeError before anything is sent; convert such values yourself.
//
// Outside the shell (a plain browser without vellamoria-dev.js) none of these exist. Test
// for the shell with `typeof __VL_WINDOWS !== "undefined"` or `"__VL_WINDOWS" in window`.

/** The roles a shell is built for. */
type VlRole = "client" | "admin" | "root";

/** The operating system the shell runs on. */
type VlPlatform = "windows" | "linux";

/**
 * The workstation's device identity, as `vlGetIdentity` and `vlSetName` resolve with it.
 * The members come in this order (Object.keys gives deviceId, name, version, platform, role).
 */
interface VlIdentity {
  /** "win-" and 32 lowercase hexadecimal digits, made once per workstation and role. */
  deviceId: string;
  /** The display name: "" until set once through `vlSetName` (client shells only). */
  name: string;
  /** The shell's version, as in `__VL_VERSION`. */
  version: string;
  /** "windows" for the Windows shell, "linux" for the Linux port. */
  platform: VlPlatform;
  /** The shell's role, as in `__VL_ROLE`. */
  role: VlRole;
}

/** What `vlSaveFile` resolves with: the members ok and path, in that order. */
interface VlSaveResult {
  ok: true;
  /** Full path of the written file, in the platform's form (backslashes on Windows). */
  path: string;
}

/**
 * The value a bridge promise is rejected with: a plain string (not an Error). The texts are:
 * - "function arguments mismatch": the call had more or fewer arguments than the function
 *   takes (an explicit `undefined` counts as an argument);
 * - "json: cannot decode number as text" (or boolean, object, array): an argument that is
 *   neither a string nor null/undefined; the first such argument decides;
 * - "illegal base64 data at input byte N" (vlSaveFile): N is the zero-based offset of the
 *   first character that is not strict, padded base64;
 * - "open PATH: REASON", "write PATH: REASON", "close PATH: REASON" (vlSaveFile): the file
 *   could not be written; REASON is the operating system's message;
 * - "bridge not available for this page": the calling document is neither the shell's own
 *   page nor served from one of the shell's server addresses.
 * Only the top-level document has the bridge; a frame has nothing to count on.
 */
type VlRejection = string;

/** Text parameters: the shell receives null and undefined as the empty text. */
type VlText = string | null | undefined;

interface Window {
  /** `true` in every document inside the shell (also on the Linux port). */
  readonly __VL_WINDOWS: true;
  /** The role the shell was built for. */
  readonly __VL_ROLE: VlRole;
  /** The shell's version text, for the default build "1.0.0". */
  readonly __VL_VERSION: string;
  vlGetIdentity: typeof vlGetIdentity;
  vlSetName: typeof vlSetName;
  vlSaveFile: typeof vlSaveFile;
  vlOpenUrl: typeof vlOpenUrl;
  vlRetry: typeof vlRetry;
  vlExit: typeof vlExit;
}

/** `true` in every document inside the shell (also on the Linux port). */
declare const __VL_WINDOWS: true;
/** The role the shell was built for. */
declare const __VL_ROLE: VlRole;
/** The shell's version text, for the default build "1.0.0". */
declare const __VL_VERSION: string;

/**
 * Reads the workstation's device identity. The device ID is made on the first call and then
 * kept; version, platform and role are the shell's own.
 *
 * Takes no arguments. Rejects only with "function arguments mismatch" when given any
 * (even `undefined`).
 */
declare function vlGetIdentity(): Promise<VlIdentity>;

/**
 * Sets the display name once, on client shells only, and resolves with the identity as it is
 * afterwards. The name is normalised first: runs of Unicode white space become one space and
 * none is left at either end; then it is cut to its first 40 code points (a space at the cut
 * stays). Nothing changes when a name is already set, when the normalised name is empty
 * (null and undefined count as ""), or on an admin or root shell; the promise still resolves
 * with the current identity.
 *
 * Rejects with "function arguments mismatch" for any number of arguments but one, and with
 * "json: cannot decode <kind> as text" (number, boolean, object, array) for a non-text name.
 */
declare function vlSetName(name: VlText): Promise<VlIdentity>;

/**
 * Saves a file the page made (a PDF, say) into the folder "Vellamoria" under the user's
 * Documents folder and opens it (a name ending in ".pdf") or the folder (any other name).
 * `fileName` is reduced to its last path element (either slash counts); each run of
 * \ / : * ? " < > | and control characters becomes one "_"; an empty name or "." becomes
 * "Vellamoria.pdf". A file of that name is overwritten. `base64` is the content in standard,
 * padded base64; line breaks in it are skipped; "" is an empty file.
 *
 * Rejects with "function arguments mismatch" for any number of arguments but two, with
 * "json: cannot decode <kind> as text" for a non-text argument, with
 * "illegal base64 data at input byte N" for bad content (nothing is written then), and with
 * "open PATH: REASON" (or "write …", "close …") when the file cannot be written.
 */
declare function vlSaveFile(fileName: VlText, base64: VlText): Promise<VlSaveResult>;

/**
 * Hands a link to the program the system has for it. Only links that begin, case-sensitively,
 * with "https://", "http://", "tel:" or "mailto:" go out; the promise resolves with true for
 * them (whether or not a program could open it) and with false for anything else, which is
 * dropped.
 *
 * Rejects with "function arguments mismatch" for any number of arguments but one, and with
 * "json: cannot decode <kind> as text" for a non-text link.
 */
declare function vlOpenUrl(url: VlText): Promise<boolean>;

/**
 * Starts a new attempt to reach the server and resolves with null at once; the attempt goes
 * on in the background and, when it ends, the window shows the web application or the
 * offline page.
 *
 * Rejects only with "function arguments mismatch" when given any arguments.
 */
declare function vlRetry(): Promise<null>;

/**
 * Closes the shell. Resolves with null, which the page may not live to see.
 *
 * Rejects only with "function arguments mismatch" when given any arguments (and then the
 * shell stays open).
 */
declare function vlExit(): Promise<null>;
