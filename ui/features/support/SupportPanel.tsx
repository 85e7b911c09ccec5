import type { PanelBaseProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/ui/SectionPending";

export type SupportPanelProps = PanelBaseProps;

export default function SupportPanel(_props: SupportPanelProps) {
  return <SectionPending title="Поддержка" />;
}
