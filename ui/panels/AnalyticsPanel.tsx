import type { AnalyticsPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function AnalyticsPanel(_props: AnalyticsPanelProps) {
  return <SectionPending title="Аналитика" />;
}
