import type { NativePrinter } from "../../shared/nativePrinter";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";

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
