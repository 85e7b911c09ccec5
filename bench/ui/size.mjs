#!/usr/bin/env node
// Size of what the entry page loads before sign-in (JavaScript and CSS,
// Brotli-compressed), against a build of React and ReactDOM alone made with
// the same tool chain in the same run. Panels must stay out of that set.
//
//   node bench/ui/size.mjs            print the figures
//   node bench/ui/size.mjs --strict   also exit 1 when the app adds more than the budget

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import zlib from "node:zlib";

const BUDGET_BYTES = 60 * 1024;
const PANELS = [
  "WarehousePanel",
  "DuplicatorPanel",
  "AnalyticsPanel",
  "NotificationsPanel",
  "StoreConnectionsPanel",
  "OzonPanel",
  "SupportPanel",
  "AdminPanel",
  "AccountSecurityPanel",
];

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "../../ui");
const strict = process.argv.includes("--strict");

/** Imports an ESM package installed in ui/node_modules. */
async function importFromUi(name) {
  const dir = path.join(uiDir, "node_modules", name);
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8"));
  let entry = pkg.exports?.["."] ?? pkg.exports ?? pkg.module ?? pkg.main;
  while (entry && typeof entry === "object") entry = entry.import ?? entry.default ?? entry.node;
  if (typeof entry !== "string") throw new Error(`cannot find the entry of ${name}`);
  return import(pathToFileURL(path.join(dir, entry)).href);
}

function brotliSize(file) {
  const data = fs.readFileSync(file);
  return zlib.brotliCompressSync(data, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  }).length;
}

/** The scripts, module preloads and stylesheets that an index.html pulls in at load. */
function loadedAtStart(outDir) {
  const html = fs.readFileSync(path.join(outDir, "index.html"), "utf8");
  const files = new Set();
  for (const tag of html.match(/<(script|link)\b[^>]*>/g) ?? []) {
    const src = /\b(?:src|href)="([^"]+)"/.exec(tag)?.[1];
    if (!src || /^[a-z]+:/i.test(src)) continue;
    const isScript = tag.startsWith("<script");
    const rel = /\brel="([^"]+)"/.exec(tag)?.[1] ?? "";
    if (isScript || rel === "stylesheet" || rel === "modulepreload") files.add(path.join(outDir, src.replace(/^\//, "")));
  }
  return [...files];
}

function kb(bytes) {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

async function main() {
  const { build } = await importFromUi("vite");
  const { default: react } = await importFromUi("@vitejs/plugin-react");
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "ilvara-ui-size-"));
  // The baseline entry lives under ui/node_modules so that it resolves the same React.
  const baselineRoot = fs.mkdtempSync(path.join(uiDir, "node_modules", ".ilvara-size-baseline-"));
  try {
    const appOut = path.join(work, "app");
    await build({
      root: uiDir,
      configFile: path.join(uiDir, "vite.config.ts"),
      logLevel: "warn",
      build: { outDir: appOut, emptyOutDir: true },
    });

    fs.writeFileSync(
      path.join(baselineRoot, "index.html"),
      '<!doctype html><html lang="ru"><head><meta charset="UTF-8" /><title>baseline</title>' +
        '<script type="module" src="/main.js"></script></head><body><div id="root"></div></body></html>\n',
    );
    fs.writeFileSync(
      path.join(baselineRoot, "main.js"),
      'import { StrictMode, createElement } from "react";\n' +
        'import { createRoot } from "react-dom/client";\n' +
        'createRoot(document.getElementById("root")).render(createElement(StrictMode, null, createElement("div")));\n',
    );
    const baseOut = path.join(work, "baseline");
    await build({
      root: baselineRoot,
      configFile: false,
      logLevel: "warn",
      plugins: [react()],
      build: { outDir: baseOut, emptyOutDir: true, target: "es2022", assetsInlineLimit: 0 },
    });

    const appFiles = loadedAtStart(appOut);
    const baseFiles = loadedAtStart(baseOut);
    const appBytes = appFiles.reduce((sum, file) => sum + brotliSize(file), 0);
    const baseBytes = baseFiles.reduce((sum, file) => sum + brotliSize(file), 0);

    const assets = fs.readdirSync(path.join(appOut, "assets"));
    const missing = PANELS.filter((name) => !assets.some((file) => file.startsWith(`${name}-`) && file.endsWith(".js")));
    const preloaded = appFiles.map((file) => path.basename(file)).filter((file) => PANELS.some((name) => file.startsWith(`${name}-`)));

    console.log("Loaded before sign-in (Brotli, quality 11):");
    for (const file of appFiles) console.log(`  ${path.relative(appOut, file)}  ${kb(brotliSize(file))}`);
    console.log(`App before sign-in:       ${kb(appBytes)}`);
    console.log(`React + ReactDOM alone:   ${kb(baseBytes)}`);
    console.log(`Added by the app:         ${kb(appBytes - baseBytes)} (budget ${kb(BUDGET_BYTES)})`);
    console.log(`Ratio app / React alone:  ${(appBytes / baseBytes).toFixed(3)}`);
    console.log(`Panels as separate chunks: ${PANELS.length - missing.length}/${PANELS.length}` +
      (missing.length ? ` (missing: ${missing.join(", ")})` : ""));
    if (preloaded.length) console.log(`Panels loaded before sign-in: ${preloaded.join(", ")}`);

    const within = appBytes - baseBytes <= BUDGET_BYTES && missing.length === 0 && preloaded.length === 0;
    console.log(within ? "Within budget." : "Over budget.");
    if (strict && !within) process.exitCode = 1;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(baselineRoot, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 2;
});
