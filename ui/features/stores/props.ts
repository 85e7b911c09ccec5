import type { PanelBaseProps } from "../../shared/panelProps";

/** What both marketplace panels share. */
export interface StorePanelProps extends PanelBaseProps {
  owner: boolean;
  /** The workspace's full refresh; its failure reaches the panel. */
  onSync: () => Promise<void>;
}

export interface StoreConnectionsPanelProps extends StorePanelProps {
  marketplace: "wb";
}

export type OzonPanelProps = StorePanelProps;
