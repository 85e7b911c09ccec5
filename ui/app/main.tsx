import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ServiceClient } from "../shared/api";
import { DesktopRoot } from "./DesktopRoot";
import { nativePrinter } from "../shared/nativePrinter";
import { applyTheme, readStoredTheme } from "../shared/ui/theme";
import "../styles/app.css";

// Apply the stored theme before the first paint.
applyTheme(readStoredTheme());

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <DesktopRoot client={new ServiceClient()} nativePrinter={nativePrinter} />
    </StrictMode>,
  );
}
