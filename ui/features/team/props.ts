import type { ServiceRequest } from "../../shared/api";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";

export interface TeamPanelProps extends PanelBaseProps {
  role: Role;
  userId: string;
  /** The shell's busy flag. */
  busy: boolean;
  /** The shell's busy action; a returned text becomes the success notice. */
  runBusy: (work: (call: ServiceRequest) => Promise<string | void>) => Promise<void>;
  reportBackground: (failure: unknown) => void;
  /** The data revision: the lists and counters load afresh when it moves. */
  revision: number;
  /** Moves the data revision after a change of the team. */
  onRevision: () => void;
}
