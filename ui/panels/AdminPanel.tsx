import type { AdminPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function AdminPanel(_props: AdminPanelProps) {
  return <SectionPending title="Администрирование" />;
}
