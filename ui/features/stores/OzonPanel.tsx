// The same panel for the other marketplace: everything but the code passes through.
import StoreConnectionsPanel from "./StoreConnectionsPanel";
import type { OzonPanelProps } from "./props";

export type { OzonPanelProps } from "./props";

export default function OzonPanel(props: OzonPanelProps) {
  return <StoreConnectionsPanel {...props} marketplace="ozon" />;
}
