import type { NotificationsPanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function NotificationsPanel(_props: NotificationsPanelProps) {
  return <SectionPending title="Уведомления" />;
}
