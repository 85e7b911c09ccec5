// What the shell hands to the overview and the orders section.
import type { ServiceRequest } from "../../shared/api";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";
import type { OrdersView } from "./model/view";

/** A shared company list as the shell keeps it. */
export interface SharedList {
  state: "loading" | "ready" | "error";
  list: readonly Record<string, unknown>[];
}

/** One change run as the shell's busy action; a text it returns becomes the success notice. */
export type BusyWork = (call: ServiceRequest) => Promise<string | void>;

interface OrderViewsProps extends PanelBaseProps {
  role: Role;
  userId: string;
  /** The service's clock at the moment of the call: overdue marks use it, not the computer's. */
  serverClock: () => number;
  /** The active members (managing roles only; empty for the others). */
  members: readonly Record<string, unknown>[];
  /** The overview's orders: the latest 1,000, loaded by the shell's refresh. */
  orders: readonly Record<string, unknown>[];
  busy: boolean;
  runBusy: (work: BusyWork) => Promise<void>;
  /** The shell's full refresh; inside a busy action its failure fails the action. */
  refresh: () => Promise<void>;
}

export type OverviewTarget = "orders" | "issues" | "integrations" | "team";

export interface OverviewPanelProps extends OrderViewsProps {
  issues: SharedList;
  syncFailures: SharedList;
  onOpenSection: (id: OverviewTarget) => void;
}

export interface OrdersPanelProps extends OrderViewsProps {
  /** The shell's data revision: every refresh moves it, and the page reloads. */
  revision: number;
  onRevision: () => void;
  /** Kept by the shell, so it survives leaving the section and resets with the session. */
  view: OrdersView;
  onViewChange: (change: (view: OrdersView) => OrdersView) => void;
  /** Opens the order's card; the shell shows it in place of this section and keeps it. */
  onOpenOrder: (orderId: string) => void;
  /** Back from an order card: the search field takes the focus. */
  focusSearch: boolean;
  /** Sets the shell's error notice outside a busy action. */
  showError: (text: string) => void;
}
