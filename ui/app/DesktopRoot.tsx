import { App } from "./App";
import type { ServiceClient } from "../shared/api";
import type { NativePrinter } from "../shared/nativePrinter";
import { UpdateFooter } from "../features/updates/UpdateFooter";

/** The window's root: the workspace above, the update footer below it. */
export function DesktopRoot({ client, nativePrinter }: { client: ServiceClient; nativePrinter: NativePrinter }) {
  return (
    <div className="desktop-shell">
      <div className="desktop-content">
        <App desktop nativePrinter={nativePrinter} client={client} />
      </div>
      <UpdateFooter />
    </div>
  );
}
