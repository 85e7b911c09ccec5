import { isManaging, type Profile } from "../shared/profile";

export type SectionId =
  | "overview"
  | "orders"
  | "warehouse"
  | "duplicator"
  | "issues"
  | "analytics"
  | "integrations"
  | "notifications"
  | "team"
  | "audit"
  | "support"
  | "security"
  | "admin";

export interface SectionEntry {
  id: SectionId;
  icon: string;
  label: string;
  /** Also decides whether the content is drawn: a section left selected across a role change shows nothing. */
  visible: (profile: Profile) => boolean;
  /** False only for the administration section, which is reached from the footer. */
  inNavigation: boolean;
}

const all = () => true;
const notWorker = (profile: Profile) => profile.role !== "worker";
const managing = (profile: Profile) => isManaging(profile.role);

export const SECTIONS: readonly SectionEntry[] = [
  { id: "overview", icon: "◫", label: "Обзор", visible: all, inNavigation: true },
  { id: "orders", icon: "▤", label: "Заказы", visible: all, inNavigation: true },
  { id: "warehouse", icon: "▣", label: "Склад и сканирование", visible: all, inNavigation: true },
  { id: "duplicator", icon: "▦", label: "Дубликатор КМ", visible: all, inNavigation: true },
  { id: "issues", icon: "◷", label: "Проблемы", visible: all, inNavigation: true },
  { id: "analytics", icon: "▥", label: "Аналитика", visible: notWorker, inNavigation: true },
  { id: "integrations", icon: "⇄", label: "Интеграции", visible: managing, inNavigation: true },
  { id: "notifications", icon: "♧", label: "Уведомления", visible: managing, inNavigation: true },
  { id: "team", icon: "♧", label: "Команда", visible: managing, inNavigation: true },
  { id: "audit", icon: "≡", label: "Журнал", visible: managing, inNavigation: true },
  { id: "support", icon: "?", label: "Поддержка", visible: managing, inNavigation: true },
  { id: "security", icon: "◈", label: "Безопасность", visible: all, inNavigation: true },
  { id: "admin", icon: "", label: "Администрирование", visible: (profile) => profile.isPlatformAdmin, inNavigation: false },
];

export function sectionById(id: SectionId): SectionEntry {
  return SECTIONS.find((entry) => entry.id === id) ?? SECTIONS[0];
}

export function navigationFor(profile: Profile): SectionEntry[] {
  return SECTIONS.filter((entry) => entry.inNavigation && entry.visible(profile));
}
