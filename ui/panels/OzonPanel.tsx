import type { OzonPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function OzonPanel(_props: OzonPanelProps) {
  return <SectionPending title="Ozon" />;
}
