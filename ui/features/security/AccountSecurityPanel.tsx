import type { PanelBaseProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/ui/SectionPending";

export interface AccountSecurityPanelProps extends PanelBaseProps {
  /** Adopts a token issued by the service; the empty string signs out. */
  onSessionChanged: (token: string) => void;
}

export default function AccountSecurityPanel(_props: AccountSecurityPanelProps) {
  return <SectionPending title="Безопасность" />;
}
