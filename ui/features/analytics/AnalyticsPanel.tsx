import type { PanelBaseProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/ui/SectionPending";

export type AnalyticsPanelProps = PanelBaseProps;

export default function AnalyticsPanel(_props: AnalyticsPanelProps) {
  return <SectionPending title="Аналитика" />;
}
