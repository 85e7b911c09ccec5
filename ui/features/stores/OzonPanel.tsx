import { SectionPending } from "../../shared/ui/SectionPending";
import type { OzonPanelProps } from "./props";

export default function OzonPanel(_props: OzonPanelProps) {
  return <SectionPending title="Ozon" />;
}
