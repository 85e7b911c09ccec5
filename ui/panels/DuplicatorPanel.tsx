import type { DuplicatorPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function DuplicatorPanel(_props: DuplicatorPanelProps) {
  return <SectionPending title="Дубликатор КМ" />;
}
