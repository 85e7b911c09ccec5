import type { AccountSecurityPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function AccountSecurityPanel(_props: AccountSecurityPanelProps) {
  return <SectionPending title="Безопасность" />;
}
