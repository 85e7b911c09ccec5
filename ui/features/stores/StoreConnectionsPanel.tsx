import { SectionPending } from "../../shared/ui/SectionPending";
import type { StoreConnectionsPanelProps } from "./props";

export default function StoreConnectionsPanel(_props: StoreConnectionsPanelProps) {
  return <SectionPending title="Wildberries" />;
}
