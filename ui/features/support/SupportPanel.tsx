// Support tickets: a company's tickets (owners and managers), or, in the administrative mode, every
// company's tickets as the platform's support desk, which answers and closes but opens none.
import "./support.css";
import type { PanelBaseProps } from "../../shared/panelProps";
import { Conversation } from "./components/Conversation";
import { NewTicketForm } from "./components/NewTicketForm";
import { TicketList } from "./components/TicketList";
import { useSupport } from "./model/useSupport";
import { SUPPORT_TEXT as T } from "./texts";

export interface SupportPanelProps extends PanelBaseProps {
  /** The platform administrators' desk. */
  administrative?: boolean;
  /** The workspace's data revision: each refresh reloads the page and the open ticket. */
  revision?: number;
}

export default function SupportPanel({ request, administrative = false, revision = 0 }: SupportPanelProps) {
  const panel = useSupport(request, administrative, revision);
  return (
    <div className="support-panel">
      <section className="panel">
        <h2>
          {T.title}
          {administrative ? T.titleDeskSuffix : ""}
        </h2>
        <p className="muted">{T.intro}</p>
        {panel.error ? (
          <p role="alert" className="notice error">
            {panel.error}
          </p>
        ) : null}
        <TicketList panel={panel} />
        {administrative ? null : <NewTicketForm panel={panel} />}
      </section>
      <section className="panel">
        {panel.detail ? (
          <Conversation key={panel.detail.ticket.id} detail={panel.detail} panel={panel} />
        ) : (
          <p className="muted">{T.pick}</p>
        )}
      </section>
    </div>
  );
}
