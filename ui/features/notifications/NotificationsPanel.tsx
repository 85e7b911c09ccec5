// The notifications tab: the owner's Telegram settings beside the history of
// sent notices (managers read and refresh), then the closed synchronisation
// failures from the shell's list.
import "./notifications.css";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";
import { SyncFailureHistory, type SyncFailureList } from "../../shared/ui/SyncFailureHistory";
import { DeliveryHistory } from "./components/DeliveryHistory";
import { SettingsColumn } from "./components/SettingsColumn";
import { useNotifications } from "./model/useNotifications";

export interface NotificationsPanelProps extends PanelBaseProps {
  role: Role;
  /** The shell's synchronisation failures; the closed ones are listed below the panel. */
  syncFailures: SyncFailureList;
}

export default function NotificationsPanel({ request, role, syncFailures }: NotificationsPanelProps) {
  const panel = useNotifications(request, role === "owner");
  return (
    <div className="notify-section">
      <div className="panel-pair">
        <SettingsColumn
          settings={panel.settings}
          settingsState={panel.settingsState}
          form={panel.form}
          error={panel.error}
          status={panel.status}
          editable={panel.editable}
          onChange={panel.setForm}
          onSave={panel.save}
          onSwitchOff={panel.disable}
        />
        <DeliveryHistory
          deliveries={panel.deliveries}
          state={panel.historyState}
          canRefresh={!panel.busy && panel.settingsState !== "loading" && panel.historyState !== "loading"}
          onRefresh={panel.refresh}
        />
      </div>
      <SyncFailureHistory history={syncFailures} closed />
    </div>
  );
}
