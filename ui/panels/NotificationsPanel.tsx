import type { NotificationsPanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function NotificationsPanel(_props: NotificationsPanelProps) {
  return <SectionPending title="Уведомления" />;
}
