// The pieces of a section row: what the shell offers every panel (ShellContext),
// a panel slot (its lazy loader and how its props come from the shell), and the
// drawing of a section's content from its row.
import type { ReactNode } from "react";
import type { OrdersView } from "../features/orders/model/view";
import type { ServiceRequest } from "../shared/api";
import type { NativePrinter } from "../shared/nativePrinter";
import type { Profile } from "../shared/profile";
import { LazyPanel, type PanelLoader } from "../shared/ui/LazyPanel";
import { SectionPending } from "../shared/ui/SectionPending";

/** A company list the shell shares between sections, replaced as a whole when loaded. */
export interface SharedList {
  state: "loading" | "ready" | "error";
  list: Record<string, unknown>[];
}

/** Everything the shell can hand to a panel; a row picks what its panel needs. */
export interface ShellContext {
  request: ServiceRequest;
  profile: Profile;
  /** The service's clock, milliseconds since the epoch, as of this redraw. */
  serverNow: number;
  /** The service's clock read at the moment of the call. */
  serverClock: () => number;
  nativePrinter: NativePrinter;
  /** The workspace's full refresh (profile and shared lists); its failure reaches the caller. */
  refresh: () => Promise<void>;
  /** Adopts a token issued by the service; the empty string signs out. */
  adoptToken: (token: string) => void;
  /** True while a busy action runs; the buttons that start actions are disabled. */
  busy: boolean;
  /** Runs a piece of work as the busy action; a text it returns becomes the success notice. */
  runBusy: (work: (call: ServiceRequest) => Promise<string | void>) => Promise<void>;
  /** Shows a failure of background work (a reload) in the error notice; a changed session is not shown. */
  reportBackground: (failure: unknown) => void;
  /** Sets the error notice outside a busy action. */
  showError: (text: string) => void;
  /** Opens another section, as its navigation entry does (an unknown id opens the overview). */
  openSection: (id: string) => void;
  /** While a question is set, leaving the section (another section, signing out) asks it first; null lifts it. */
  guardLeave: (question: string | null) => void;
  /** The company data that several sections draw; `revision` moves with every refresh. */
  shared: {
    orders: Record<string, unknown>[];
    members: Record<string, unknown>[];
    issues: SharedList;
    syncFailures: SharedList;
    revision: number;
  };
  /** Moves the data revision, so views that load their own data load it again. */
  bumpRevision: () => void;
  /** The issues section's order card: the open order, or null while the issue list is shown. */
  issueCard: {
    orderId: string | null;
    open: (orderId: string) => void;
    close: () => void;
    /** True once a card has been closed, until another section is opened: the list takes the focus. */
    returned: boolean;
  };
  /** The orders section's filters and its open order card; both reset with the session. */
  orders: {
    view: OrdersView;
    setView: (change: (view: OrdersView) => OrdersView) => void;
    /** The open order card, or null while the list is shown. */
    card: string | null;
    open: (orderId: string) => void;
    close: () => void;
    /** True once a card has been closed, until another section is opened: the search takes the focus. */
    returned: boolean;
  };
}

/**
 * Loaders by panel name, as far as the caller replaces them (tests do). A
 * name's loader is the one its slot declares, so each slot reads its own.
 */
export type LoaderTable = Readonly<Record<string, unknown>>;

/** A panel as a section row holds it, whatever its props. */
export interface SectionPanel {
  /** The loader's name in the loader table; also the panel's key. */
  readonly name: string;
  draw(shell: ShellContext, loaders: LoaderTable, reloadApp?: () => void): ReactNode;
}

/** One lazily loaded panel of a section, with its own props type. */
export interface PanelSlot<N extends string, P extends object> extends SectionPanel {
  readonly name: N;
  readonly load: PanelLoader<P>;
}

export function panel<N extends string, P extends object>(
  name: N,
  load: PanelLoader<P>,
  props: (shell: ShellContext) => NoInfer<P>,
): PanelSlot<N, P> {
  return {
    name,
    load,
    draw(shell, loaders, reloadApp) {
      // The table is typed by the slots themselves (PanelLoaders), so the
      // loader under this name takes this slot's props.
      const replaced = loaders[name] as PanelLoader<P> | undefined;
      return <LazyPanel key={name} load={replaced ?? load} props={props(shell)} reloadApp={reloadApp} />;
    },
  };
}

export interface SectionRow<Id extends string = string> {
  readonly id: Id;
  readonly icon: string;
  readonly label: string;
  /** Also decides whether the content is drawn: a section left selected across a role change shows nothing. */
  readonly visible: (profile: Profile) => boolean;
  /** False only for the administration section, which is reached from the footer. */
  readonly inNavigation: boolean;
  /** Opening the section runs a full refresh first (it draws the shared lists). */
  readonly refreshOnOpen?: boolean;
  /** Opening the section reloads the member list for the managing roles (its assignee choices). */
  readonly loadsMembers?: boolean;
  /** The section's panels, side by side when there are several; none yet: a short notice. */
  readonly panels?: readonly SectionPanel[];
}

/** The content of a section: its panels, or the notice of a section still to come. */
export function drawSection(
  row: SectionRow,
  shell: ShellContext,
  loaders: LoaderTable,
  reloadApp?: () => void,
): ReactNode {
  const panels = row.panels ?? [];
  if (panels.length === 0) return <SectionPending title={row.label} />;
  if (panels.length === 1) return panels[0].draw(shell, loaders, reloadApp);
  return <div className="panel-pair">{panels.map((slot) => slot.draw(shell, loaders, reloadApp))}</div>;
}
