import type { OzonPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function OzonPanel(_props: OzonPanelProps) {
  return <SectionPending title="Ozon" />;
}
