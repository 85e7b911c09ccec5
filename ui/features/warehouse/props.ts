// What the shell hands to the warehouse panel: in the warehouse section, and
// as the order card opened from the orders and issues sections (card mode).
import type { NativePrinter } from "../../shared/nativePrinter";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";

export interface WarehousePanelProps extends PanelBaseProps {
  role: Role;
  userId: string;
  /** The native printer bridge; without it the native print section is never shown. */
  nativePrinter?: NativePrinter;
  /** Card mode: the order to show. */
  initialOrderId?: string;
  /** Card mode: leaves the card. */
  onCloseOrder?: () => void;
  /** Card mode: the text of the way back. */
  closeOrderLabel?: string;
}
