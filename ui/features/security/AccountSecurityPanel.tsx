import type { AccountSecurityPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function AccountSecurityPanel(_props: AccountSecurityPanelProps) {
  return <SectionPending title="Безопасность" />;
}
