import type { SupportPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function SupportPanel(_props: SupportPanelProps) {
  return <SectionPending title="Поддержка" />;
}
