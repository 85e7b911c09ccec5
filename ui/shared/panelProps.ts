// What every panel receives: the `request` of the current session (a new
// session hands over a new one). Each feature declares its own props on top
// of this base, next to its panel.
import type { ServiceRequest } from "./api";

export interface PanelBaseProps {
  request: ServiceRequest;
}
