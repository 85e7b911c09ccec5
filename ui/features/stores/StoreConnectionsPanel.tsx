import type { StoreConnectionsPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function StoreConnectionsPanel(_props: StoreConnectionsPanelProps) {
  return <SectionPending title="Wildberries" />;
}
