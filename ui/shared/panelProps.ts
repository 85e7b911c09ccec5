// What the workspace hands to each operations panel. Every panel gets the
// `request` of the current session and takes a new one as a new session.
import type { ServiceRequest } from "./api";
import type { NativePrinter } from "./nativePrinter";
import type { Role } from "./profile";

export interface PanelBaseProps {
  request: ServiceRequest;
}

export interface WarehousePanelProps extends PanelBaseProps {
  role: Role;
  userId: string;
  nativePrinter: NativePrinter;
  initialOrderId?: string;
  onCloseOrder?: () => void;
  closeOrderLabel?: string;
}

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

export type AnalyticsPanelProps = PanelBaseProps;

export interface StoreConnectionsPanelProps extends PanelBaseProps {
  marketplace: "wb";
  owner: boolean;
  /** The workspace's full refresh; its failure reaches the panel. */
  onSync: () => Promise<void>;
}

export interface OzonPanelProps extends PanelBaseProps {
  owner: boolean;
  onSync: () => Promise<void>;
}

export interface NotificationsPanelProps extends PanelBaseProps {
  role: Role;
}

export type SupportPanelProps = PanelBaseProps;

export interface AccountSecurityPanelProps extends PanelBaseProps {
  /** Adopts a token issued by the service; the empty string signs out. */
  onSessionChanged: (token: string) => void;
}

export type AdminPanelProps = PanelBaseProps;
