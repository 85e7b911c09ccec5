// The section registry: one row per section. A row says what the navigation
// shows (icon, label), who sees it, whether opening it refreshes the shared
// lists, and which panels it draws: each panel's lazy loader (one chunk per
// panel, fetched the first time it is shown) and its props, taken from what
// the shell offers (ShellContext). A new panel is one row here plus its
// feature folder.
import { ISSUES_TEXT } from "../features/issues/texts";
import { isManaging, type Profile } from "../shared/profile";
import { panel, type SectionRow, type ShellContext } from "./registry";
import { SupportDesk } from "./SupportDesk";

const all = () => true;
const notWorker = (profile: Profile) => profile.role !== "worker";
const managing = (profile: Profile) => isManaging(profile.role);
const owner = (profile: Profile) => profile.role === "owner";

/** What both order views take from the shell. */
const orderViews = (shell: ShellContext) => ({
  request: shell.request,
  role: shell.profile.role,
  userId: shell.profile.user.id,
  serverClock: shell.serverClock,
  members: shell.shared.members,
  orders: shell.shared.orders,
  busy: shell.busy,
  runBusy: shell.runBusy,
  refresh: shell.refresh,
});

export const SECTIONS = [
  {
    id: "overview",
    icon: "◫",
    label: "Обзор",
    visible: all,
    inNavigation: true,
    refreshOnOpen: true,
    panels: [
      panel("overview", () => import("../features/orders/OverviewPanel"), (shell) => ({
        ...orderViews(shell),
        issues: shell.shared.issues,
        syncFailures: shell.shared.syncFailures,
        onOpenSection: shell.openSection,
      })),
    ],
  },
  {
    id: "orders",
    icon: "▤",
    label: "Заказы",
    visible: all,
    inNavigation: true,
    loadsMembers: true,
    panels: [
      panel("orders", () => import("../features/orders/OrdersPanel"), (shell) => ({
        ...orderViews(shell),
        revision: shell.shared.revision,
        onRevision: shell.bumpRevision,
        view: shell.orders.view,
        onViewChange: shell.orders.setView,
        onOpenOrder: shell.orders.open,
        focusSearch: shell.orders.returned,
        showError: shell.showError,
      })),
    ],
  },
  {
    id: "warehouse",
    icon: "▣",
    label: "Склад и сканирование",
    visible: all,
    inNavigation: true,
    panels: [
      panel("warehouse", () => import("../features/warehouse/WarehousePanel"), (shell) => ({
        request: shell.request,
        role: shell.profile.role,
        userId: shell.profile.user.id,
        nativePrinter: shell.nativePrinter,
      })),
    ],
  },
  {
    id: "duplicator",
    icon: "▦",
    label: "Дубликатор КМ",
    visible: all,
    inNavigation: true,
    panels: [
      panel("duplicator", () => import("../features/duplicator/DuplicatorPanel"), (shell) => ({
        request: shell.request,
        role: shell.profile.role,
        serverNow: shell.serverNow,
        serverClock: shell.serverClock,
        nativePrinter: shell.nativePrinter,
      })),
    ],
  },
  {
    id: "issues",
    icon: "◷",
    label: "Проблемы",
    visible: all,
    inNavigation: true,
    refreshOnOpen: true,
    panels: [
      panel("issues", () => import("../features/issues/IssuesPanel"), (shell) => ({
        request: shell.request,
        role: shell.profile.role,
        userId: shell.profile.user.id,
        busy: shell.busy,
        runBusy: shell.runBusy,
        refresh: shell.refresh,
        reportBackground: shell.reportBackground,
        issues: shell.shared.issues,
        syncFailures: shell.shared.syncFailures,
        revision: shell.shared.revision,
        planKey: `${shell.profile.tenant.id}:${shell.profile.user.id}`,
        focusHeading: shell.issueCard.returned,
        onOpenOrder: shell.issueCard.open,
        onOpenStores: () => shell.openSection("integrations"),
      })),
    ],
  },
  {
    id: "analytics",
    icon: "▥",
    label: "Аналитика",
    visible: notWorker,
    inNavigation: true,
    panels: [
      panel("analytics", () => import("../features/analytics/AnalyticsPanel"), (shell) => ({
        request: shell.request,
        revision: shell.shared.revision,
      })),
    ],
  },
  {
    id: "integrations",
    icon: "⇄",
    label: "Интеграции",
    visible: managing,
    inNavigation: true,
    panels: [
      panel("storeConnections", () => import("../features/stores/StoreConnectionsPanel"), (shell) => ({
        request: shell.request,
        marketplace: "wb" as const,
        owner: owner(shell.profile),
        onSync: shell.refresh,
      })),
      panel("ozon", () => import("../features/stores/OzonPanel"), (shell) => ({
        request: shell.request,
        owner: owner(shell.profile),
        onSync: shell.refresh,
      })),
    ],
  },
  {
    id: "notifications",
    icon: "♧",
    label: "Уведомления",
    visible: managing,
    inNavigation: true,
    refreshOnOpen: true,
    panels: [
      panel("notifications", () => import("../features/notifications/NotificationsPanel"), (shell) => ({
        request: shell.request,
        role: shell.profile.role,
        syncFailures: shell.shared.syncFailures,
      })),
    ],
  },
  {
    id: "team",
    icon: "♧",
    label: "Команда",
    visible: managing,
    inNavigation: true,
    panels: [
      panel("team", () => import("../features/team/TeamPanel"), (shell) => ({
        request: shell.request,
        role: shell.profile.role,
        userId: shell.profile.user.id,
        busy: shell.busy,
        runBusy: shell.runBusy,
        reportBackground: shell.reportBackground,
        revision: shell.shared.revision,
        onRevision: shell.bumpRevision,
      })),
    ],
  },
  {
    id: "audit",
    icon: "≡",
    label: "Журнал",
    visible: managing,
    inNavigation: true,
    panels: [
      panel("audit", () => import("../features/audit/AuditPanel"), (shell) => ({
        request: shell.request,
        revision: shell.shared.revision,
        reportBackground: shell.reportBackground,
      })),
    ],
  },
  {
    id: "support",
    icon: "?",
    label: "Поддержка",
    visible: managing,
    inNavigation: true,
    panels: [
      panel("support", () => import("../features/support/SupportPanel"), (shell) => ({
        request: shell.request,
        revision: shell.shared.revision,
      })),
    ],
  },
  {
    id: "security",
    icon: "◈",
    label: "Безопасность",
    visible: all,
    inNavigation: true,
    panels: [
      panel("accountSecurity", () => import("../features/security/AccountSecurityPanel"), (shell) => ({
        request: shell.request,
        revision: shell.shared.revision,
        onSessionChanged: shell.adoptToken,
        onLeaveGuard: shell.guardLeave,
      })),
    ],
  },
  {
    id: "admin",
    icon: "",
    label: "Администрирование",
    visible: (profile: Profile) => profile.isPlatformAdmin,
    inNavigation: false,
    panels: [
      panel("admin", () => import("../features/admin/AdminPanel"), (shell) => ({
        request: shell.request,
        revision: shell.shared.revision,
        SupportDesk,
      })),
    ],
  },
] as const satisfies readonly SectionRow[];

export type SectionId = (typeof SECTIONS)[number]["id"];

/** An order opened from the orders section: the warehouse card, with its own way back, in place of the list. */
export const ORDER_CARD = panel("orderCard", () => import("../features/warehouse/WarehousePanel"), (shell) => ({
  request: shell.request,
  role: shell.profile.role,
  userId: shell.profile.user.id,
  nativePrinter: shell.nativePrinter,
  initialOrderId: shell.orders.card ?? "",
  onCloseOrder: shell.orders.close,
}));

/** An order opened from the issue list: the warehouse card in place of the list. */
export const ISSUE_ORDER_CARD = panel("issueOrder", () => import("../features/warehouse/WarehousePanel"), (shell) => ({
  request: shell.request,
  role: shell.profile.role,
  userId: shell.profile.user.id,
  nativePrinter: shell.nativePrinter,
  initialOrderId: shell.issueCard.orderId ?? "",
  closeOrderLabel: ISSUES_TEXT.closeOrder,
  onCloseOrder: shell.issueCard.close,
}));

type SlotOf<Row> = Row extends { readonly panels: readonly (infer Slot)[] } ? Slot : never;
type Slot = SlotOf<(typeof SECTIONS)[number]>;

/** Every panel's loader by name; tests replace single loaders. */
export type PanelLoaders = { [S in Slot as S["name"]]: S["load"] };

export const DEFAULT_PANEL_LOADERS = Object.fromEntries(
  SECTIONS.flatMap((row): readonly Slot[] => ("panels" in row ? row.panels : [])).map((slot) => [slot.name, slot.load]),
) as PanelLoaders;

export type Section = SectionRow<SectionId>;

export function sectionById(id: SectionId): Section {
  return SECTIONS.find((row) => row.id === id) ?? SECTIONS[0];
}

export function navigationFor(profile: Profile): Section[] {
  return SECTIONS.filter((row) => row.inNavigation && row.visible(profile));
}
