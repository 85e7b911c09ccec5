import type { PanelBaseProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/ui/SectionPending";

export type AdminPanelProps = PanelBaseProps;

export default function AdminPanel(_props: AdminPanelProps) {
  return <SectionPending title="Администрирование" />;
}
