// @vitest-environment node
// The import direction of the UI: app/ may use everything; a feature uses
// shared/ and itself only, never app/ nor another feature; shared/ uses
// neither. A test helper that imports app/ (the app harness) counts as app/,
// so a test that renders the whole App lives in app/ too.
import { readdirSync, readFileSync } from "node:fs";
import { posix } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

type Layer = { kind: "app" } | { kind: "feature"; name: string } | { kind: "shared" } | { kind: "test" } | { kind: "other" };

/** The layer of a file given by its path below ui/. */
export function layerOf(file: string): Layer {
  const [top, second] = file.split("/");
  if (top === "app") return { kind: "app" };
  if (top === "features" && second !== undefined) return { kind: "feature", name: second };
  if (top === "shared") return { kind: "shared" };
  if (top === "test") return { kind: "test" };
  return { kind: "other" };
}

/** Every module a source names: static imports and re-exports, side-effect imports, import(). */
export function importsOf(source: string): string[] {
  const found: string[] = [];
  const patterns = [/\b(?:import|export)\s[^'"`;]*?\bfrom\s*["']([^"']+)["']/g, /\bimport\s*["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g];
  for (const pattern of patterns) {
    for (const match of source.matchAll(pattern)) found.push(match[1]);
  }
  return found;
}

/**
 * Why `from` may not import `to` (paths below ui/), or null when it may.
 * `appLike` names the test helpers that import app/ themselves.
 */
export function violation(from: string, to: string, appLike: ReadonlySet<string> = new Set()): string | null {
  const source = layerOf(from);
  const target: Layer = appLike.has(to) ? { kind: "app" } : layerOf(to);
  if (source.kind === "feature") {
    if (target.kind === "app") return `${from} imports ${to}: a feature never imports app/`;
    if (target.kind === "feature" && target.name !== source.name) {
      return `${from} imports ${to}: a feature never imports another feature`;
    }
  }
  if (source.kind === "shared" && (target.kind === "app" || target.kind === "feature")) {
    return `${from} imports ${to}: shared/ never imports app/ or a feature`;
  }
  return null;
}

/** The file below ui/ that a relative specifier names, without its extension; null for packages. */
export function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  return posix.normalize(posix.join(posix.dirname(from), specifier));
}

const UI = fileURLToPath(new URL("..", import.meta.url));
const SOURCE = /\.(ts|tsx)$/;

function sourcesBelow(folder: string): string[] {
  return readdirSync(posix.join(UI, folder), { recursive: true, encoding: "utf8" })
    .map((file) => posix.join(folder, file.split("\\").join("/")))
    .filter((file) => SOURCE.test(file) && !file.includes("node_modules/"));
}

const withoutExtension = (file: string) => file.replace(SOURCE, "").replace(/\/index$/, "");

/** The files read and every broken rule among them. */
function scanTree(): { checked: string[]; found: string[] } {
  const read = (file: string) => readFileSync(posix.join(UI, file), "utf8");
  const helpers = sourcesBelow("test");
  const appLike = new Set(
    helpers
      .filter((file) => importsOf(read(file)).some((spec) => layerOf(resolveImport(file, spec) ?? "").kind === "app"))
      .map(withoutExtension),
  );
  const found: string[] = [];
  const checked = ["app", "features", "shared"].flatMap(sourcesBelow);
  for (const file of checked) {
    for (const specifier of importsOf(read(file))) {
      const target = resolveImport(file, specifier);
      if (target === null) continue;
      const problem = violation(file, withoutExtension(target), appLike);
      if (problem) found.push(problem);
    }
  }
  return { checked, found };
}

describe("import direction", () => {
  it.each([
    ["features/auth/SignInScreen.tsx", "shared/api", null],
    ["features/auth/components/Field.tsx", "features/auth/texts", null],
    ["features/auth/SignInScreen.tsx", "app/sections", "a feature never imports app/"],
    ["features/auth/SignInScreen.tsx", "features/duplicator/model/rules", "a feature never imports another feature"],
    ["features/auth/SignIn.test.tsx", "test/appHarness", "a feature never imports app/"],
    ["features/duplicator/Panel.test.tsx", "test/msw", null],
    ["shared/api/client.ts", "shared/latest", null],
    ["shared/profile.ts", "features/auth/authLink", "shared/ never imports app/ or a feature"],
    ["shared/ui/Notices.tsx", "app/Workspace", "shared/ never imports app/ or a feature"],
    ["app/App.tsx", "features/auth/SignInScreen", null],
    ["test/appHarness.tsx", "app/App", null],
  ] as const)("%s → %s", (from, to, broken) => {
    const problem = violation(from, to, new Set(["test/appHarness"]));
    if (broken === null) expect(problem).toBeNull();
    else expect(problem).toContain(broken);
  });

  it("finds static, re-exported, side-effect and lazy imports, and resolves them below ui/", () => {
    const source = [
      'import { a } from "../../shared/api";',
      'import type {\n  B,\n} from "./model/rules";',
      'export * from "./errors";',
      'import "./duplicator.css";',
      'const load = () => import("../features/admin/AdminPanel");',
      'import { useState } from "react";',
    ].join("\n");
    const found = importsOf(source);
    expect(found).toEqual(
      expect.arrayContaining(["../../shared/api", "./model/rules", "./errors", "./duplicator.css", "../features/admin/AdminPanel", "react"]),
    );
    expect(found).toHaveLength(6);
    expect(resolveImport("features/auth/SignInScreen.tsx", "../../shared/api")).toBe("shared/api");
    expect(resolveImport("app/sections.ts", "../features/admin/AdminPanel")).toBe("features/admin/AdminPanel");
    expect(resolveImport("app/App.tsx", "react")).toBeNull();
  });

  it("holds for every file under app/, features/ and shared/, tests included", () => {
    const { checked, found } = scanTree();
    expect(checked).toEqual(expect.arrayContaining(["app/App.tsx", "features/auth/SignInScreen.tsx", "shared/api/client.ts"]));
    expect(found).toEqual([]);
  });
});
