// The bridge's type declarations under the TypeScript compiler pinned in sdk/:
//   1. types/good.ts and types/bad.ts compile as they stand: every correct use is accepted,
//      and every line marked with `// @ts-expect-error` in bad.ts is an error (the compiler
//      reports a marker whose line has none);
//   2. bad.ts without its markers: the errors are exactly on the marked lines, one or more on
//      each, and none says a name is missing (which would mean the declarations were not
//      read at all, and every marker would be satisfied for the wrong reason).
//
//   node typecheck.mjs SDK_DIR
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const sdk = resolve(process.argv[2] || join(here, "..", "..", "sdk"));
const tsc = join(sdk, "node_modules", "typescript", "bin", "tsc");
if (!existsSync(tsc)) {
  console.error(`no TypeScript compiler at ${tsc}: run \`npm ci --prefix ${sdk}\` (tools/setup does)`);
  process.exit(1);
}
const failures = [];

function compile(project) {
  try {
    execFileSync(process.execPath, [tsc, "-p", project, "--pretty", "false"], { encoding: "utf8" });
    return [];
  } catch (e) {
    if (typeof e.status !== "number") throw e;
    // "file(line,col): error TSnnnn: text", one per line; continuation lines are indented.
    return String(e.stdout)
      .split("\n")
      .map((l) => /^(.*)\((\d+),(\d+)\): error TS(\d+): (.*)$/.exec(l))
      .filter(Boolean)
      .map((m) => ({ file: m[1], line: Number(m[2]), code: Number(m[4]), text: m[5] }));
  }
}

// 1. As they stand.
const asIs = compile(join(here, "types", "tsconfig.json"));
for (const e of asIs) failures.push(`types/${e.file.split("/").pop()}:${e.line}: TS${e.code} ${e.text}`);

// 2. bad.ts with the markers blanked (same line numbers), beside the declarations.
const badText = readFileSync(join(here, "types", "bad.ts"), "utf8").split("\n");
const marked = new Set();
const stripped = badText.map((line, i) => {
  if (!/^\s*\/\/ @ts-expect-error\b/.test(line)) return line;
  marked.add(i + 2); // the line after the marker, 1-based
  return "";
});
const work = mkdtempSync(join(tmpdir(), "vl-typecheck-"));
try {
  writeFileSync(join(work, "bad.ts"), stripped.join("\n"));
  writeFileSync(
    join(work, "tsconfig.json"),
    JSON.stringify({
      extends: join(here, "types", "tsconfig.json"),
      files: [join(sdk, "vellamoria-bridge.d.ts"), join(work, "bad.ts")],
    }),
  );
  const errors = compile(join(work, "tsconfig.json"));
  const byLine = new Map();
  for (const e of errors) {
    if (!e.file.endsWith("bad.ts")) failures.push(`unexpected error in ${e.file}:${e.line}: ${e.text}`);
    else if (!marked.has(e.line)) failures.push(`bad.ts:${e.line}: error on an unmarked line: TS${e.code} ${e.text}`);
    else if (e.code === 2304 || e.code === 2552)
      failures.push(`bad.ts:${e.line}: the declarations were not seen: TS${e.code} ${e.text}`);
    byLine.set(e.line, (byLine.get(e.line) || 0) + 1);
  }
  for (const line of marked) {
    if (!byLine.has(line)) failures.push(`bad.ts:${line}: marked line compiles: ${badText[line - 1].trim()}`);
  }
  console.log(`bad.ts: ${marked.size} marked lines, ${errors.length} errors without the markers`);
} finally {
  rmSync(work, { recursive: true, force: true });
}

if (failures.length) {
  console.log(failures.join("\n"));
  process.exit(1);
}
console.log("type declarations: correct uses compile, every marked wrong use is an error");
