// What every panel receives: the `request` of the current session (a new
// session hands over a new one). Each feature declares its own props on top
// of this base, next to its panel.
import type { ServiceRequest } from "./api";
import type { NativePrinter } from "./nativePrinter";
import type { Role } from "./profile";

export interface PanelBaseProps {
  request: ServiceRequest;
}

// The KM duplicator's props stay here until its panel declares them itself
// (its folder is being reworked separately); they then move to that panel.
export interface DuplicatorPanelProps extends PanelBaseProps {
  role: Role;
  /** The service's clock, milliseconds since the epoch, as of this redraw. */
  serverNow: number;
  /**
   * The service's clock read at the moment of the call. serverNow is only as fresh as the shell's
   * last redraw (and a lazily loaded panel first sees the props of the redraw that started loading it).
   */
  serverClock?: () => number;
  nativePrinter: NativePrinter;
}
