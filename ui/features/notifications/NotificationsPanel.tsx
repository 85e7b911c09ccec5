import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";
import { SectionPending } from "../../shared/ui/SectionPending";

export interface NotificationsPanelProps extends PanelBaseProps {
  role: Role;
}

export default function NotificationsPanel(_props: NotificationsPanelProps) {
  return <SectionPending title="Уведомления" />;
}
