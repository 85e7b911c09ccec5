import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// The machine is shared; give asynchronous screens time before calling them missing.
configure({ asyncUtilTimeout: 5000 });

// Dates in tests are shown in a fixed zone; the live view uses the computer's.
process.env.TZ = "UTC";

afterEach(() => {
  cleanup();
  if (typeof window !== "undefined") {
    window.localStorage.clear();
    window.sessionStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  }
});
