// The platform administrators' console: the service state, paged lists of companies, users (with block
// and restore) and the administrators' journal, the registry of checked installers, and the support desk
// for every company. The desk is the support panel itself, handed in by the shell.
import "./admin.css";
import type { ComponentType } from "react";
import type { ServiceRequest } from "../../shared/api";
import type { PanelBaseProps } from "../../shared/panelProps";
import { ListView } from "./components/ListView";
import { ReleasesView } from "./components/ReleasesView";
import { ServiceStateView } from "./components/ServiceStateView";
import { useAdminPanel } from "./hooks/useAdminPanel";
import { isListSection, SECTION_IDS } from "./model/lists";
import { ADMIN_TEXT, SECTION_LABELS } from "./texts";

export interface AdminPanelProps extends PanelBaseProps {
  /** The support panel in its administrative mode, drawn in the "Поддержка" section. */
  SupportDesk: ComponentType<{ request: ServiceRequest; revision?: number }>;
  /** The workspace's data revision: each refresh loads the shown data again. */
  revision?: number;
}

export default function AdminPanel({ request, revision = 0, SupportDesk }: AdminPanelProps) {
  const panel = useAdminPanel(request, revision);
  const { section } = panel;
  return (
    <div className="admin-panel">
      <ServiceStateView panel={panel} />
      <div className="admin-toolbar" role="group" aria-label={ADMIN_TEXT.sections}>
        {SECTION_IDS.map((id) => (
          <button
            key={id}
            type="button"
            className={id === section ? "button primary" : "button secondary"}
            aria-pressed={id === section}
            disabled={panel.busy}
            onClick={() => panel.chooseSection(id)}
          >
            {SECTION_LABELS[id]}
          </button>
        ))}
      </div>
      {section === "support" ? <SupportDesk request={request} revision={revision} /> : null}
      {section === "releases" ? <ReleasesView request={request} /> : null}
      {isListSection(section) ? <ListView key={section} panel={panel} section={section} /> : null}
    </div>
  );
}
