/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import contentPolicy from "./content-policy.json";

// The host serves dist/ from its embedded asset map under a strict content
// security policy: no inline scripts, everything from the page's own origin.
// The policy the host sends with the embedded entry page (both read it from
// content-policy.json); `vite preview` serves the production build under it
// so that it can be tried in a browser.
const PRODUCTION_CSP = contentPolicy.production;

// The words that name the print system, one table per build: the host's Linux build passes
// ILVARA_PLATFORM=linux; anything else (the development server, the tests) has the Windows table.
const PLATFORM = process.env.ILVARA_PLATFORM === "linux" ? "linux" : "windows";
const PLATFORM_WORDS = fileURLToPath(new URL(`./shared/platform/${PLATFORM}.ts`, import.meta.url));

export default defineConfig({
  plugins: [react()],
  base: "/",
  resolve: { alias: { "#platform-words": PLATFORM_WORDS } },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  preview: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    headers: { "Content-Security-Policy": PRODUCTION_CSP },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    sourcemap: false,
    // Nothing may be inlined into index.html: the production policy has no
    // 'unsafe-inline' for scripts, and inlined images would only bloat the page.
    assetsInlineLimit: 0,
    // Russian text as \u escapes: a script with any character beyond Latin-1 is held by the web view
    // in two bytes per character, the whole of it; escaped, the scripts stay one byte per character.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./test/setup.ts"],
    include: ["app/**/*.test.{ts,tsx}", "features/**/*.test.{ts,tsx}", "shared/**/*.test.{ts,tsx}", "test/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Generous limits: the suite shares two cores with native builds.
    testTimeout: 20_000,
  },
});
