import type { SupportPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function SupportPanel(_props: SupportPanelProps) {
  return <SectionPending title="Поддержка" />;
}
