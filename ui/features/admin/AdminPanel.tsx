import type { AdminPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function AdminPanel(_props: AdminPanelProps) {
  return <SectionPending title="Администрирование" />;
}
