import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/app.css";

function DesktopRoot() {
  return (
    <div className="desktop-shell">
      <div className="desktop-content" />
    </div>
  );
}

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <DesktopRoot />
    </StrictMode>,
  );
}
