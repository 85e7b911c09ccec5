import type { PanelBaseProps } from "../../shared/panelProps";
import type { Marketplace } from "./model/stores";

/** What both marketplace panels share. */
export interface StorePanelProps extends PanelBaseProps {
  /** Only the owner adds, changes and disconnects stores. */
  owner: boolean;
  /** Called after each finished synchronisation (the workspace's full refresh); its failure reaches the panel. */
  onSync?: () => Promise<void>;
}

export interface StoreConnectionsPanelProps extends StorePanelProps {
  marketplace: Marketplace;
}

export type OzonPanelProps = StorePanelProps;
