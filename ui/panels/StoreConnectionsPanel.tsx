import type { StoreConnectionsPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function StoreConnectionsPanel(_props: StoreConnectionsPanelProps) {
  return <SectionPending title="Wildberries" />;
}
