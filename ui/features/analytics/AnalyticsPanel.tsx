import type { AnalyticsPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function AnalyticsPanel(_props: AnalyticsPanelProps) {
  return <SectionPending title="Аналитика" />;
}
