// The overview: four figures over the latest orders, the orders in work and the first steps.
import type { ReactNode } from "react";
import { formatNumber } from "../../shared/format";
import { isManaging } from "../../shared/profile";
import { readMembers, readOrders } from "./api/orders";
import { OrderTable } from "./components/OrderTable";
import { useOrderChange } from "./hooks/useOrderChange";
import { isOverdue } from "./model/orders";
import type { OverviewPanelProps, SharedList } from "./props";
import { OVERVIEW_TEXT } from "./texts";
import "./orders.css";

const isOpen = (entry: Record<string, unknown>) => !entry.resolvedAt;
const openCount = (list: SharedList) => (list.state === "ready" ? list.list.filter(isOpen).length : null);

function Figure({ label, value, note, warning }: { label: string; value: number | null; note: ReactNode; warning?: boolean }) {
  const warn = warning && value !== null && value > 0;
  return (
    <div className="orders-figure">
      <span className="muted small">{label}</span>
      <strong className={warn ? "orders-figure-value warning" : "orders-figure-value"}>
        {value === null ? "—" : formatNumber(value)}
      </strong>
      <span className="muted small">{note}</span>
    </div>
  );
}

export default function OverviewPanel(props: OverviewPanelProps) {
  const { role, userId, busy, issues, syncFailures, onOpenSection } = props;
  const managing = isManaging(role);
  const orders = readOrders(props.orders);
  const serverNow = props.serverClock();
  const onChange = useOrderChange(props);

  const openIssues = openCount(issues);
  const openFailures = openCount(syncFailures);
  // The same count as the navigation badge: unknown until every list it needs is in.
  const problems =
    openIssues === null || (managing && openFailures === null) ? null : openIssues + (managing ? (openFailures ?? 0) : 0);
  const dueSoon =
    issues.state === "ready" ? issues.list.filter((issue) => isOpen(issue) && issue.kind === "due_soon").length : null;
  const shown = (value: number | null) => (value === null ? "—" : formatNumber(value));
  const [connect, team, check] = OVERVIEW_TEXT.steps;

  return (
    <section className="orders-overview" aria-label={OVERVIEW_TEXT.inWork}>
      <div className="orders-figures">
        <Figure label={OVERVIEW_TEXT.totalLabel} value={orders.length} note={OVERVIEW_TEXT.totalNote} />
        <Figure
          label={OVERVIEW_TEXT.waitingLabel}
          value={orders.filter((order) => order.status === "new").length}
          note={OVERVIEW_TEXT.sampleNote}
        />
        <Figure
          label={OVERVIEW_TEXT.overdueLabel}
          value={orders.filter((order) => isOverdue(order, serverNow)).length}
          note={OVERVIEW_TEXT.sampleNote}
          warning
        />
        <Figure
          label={OVERVIEW_TEXT.issuesLabel}
          value={problems}
          warning
          note={
            <>
              {OVERVIEW_TEXT.dueSoon + shown(dueSoon)}
              {managing ? OVERVIEW_TEXT.syncFailures + shown(openFailures) : null}
              <br />
              <button type="button" className="link-button" onClick={() => onOpenSection("issues")}>
                {OVERVIEW_TEXT.openIssues}
              </button>
            </>
          }
        />
      </div>

      <div className="orders-heading">
        <div>
          <h2>{OVERVIEW_TEXT.inWork}</h2>
          <p className="muted">{OVERVIEW_TEXT.inWorkLine}</p>
        </div>
        <button type="button" className="link-button" onClick={() => onOpenSection("orders")}>
          {OVERVIEW_TEXT.allOrders}
        </button>
      </div>
      <OrderTable
        orders={orders}
        members={readMembers(props.members)}
        permissions={{ role, userId }}
        busy={busy}
        serverNow={serverNow}
        empty={{ title: OVERVIEW_TEXT.emptyTitle, text: OVERVIEW_TEXT.emptyText }}
        onChange={onChange}
      />

      <ol className="orders-steps">
        <li>
          <span className="orders-step-number">{connect.number}</span>
          <h3>{connect.title}</h3>
          <p className="muted">{connect.text}</p>
          {/* The integrations section is the managing roles' own; the others have nothing to set up there. */}
          {managing ? (
            <button type="button" className="link-button" onClick={() => onOpenSection("integrations")}>
              {connect.action}
            </button>
          ) : null}
        </li>
        <li>
          <span className="orders-step-number">{team.number}</span>
          <h3>{team.title}</h3>
          <p className="muted">{team.text}</p>
          {managing ? (
            <button type="button" className="link-button" onClick={() => onOpenSection("team")}>
              {team.action}
            </button>
          ) : null}
        </li>
        <li>
          <span className="orders-step-number">{check.number}</span>
          <h3>{check.title}</h3>
          <p className="muted">{check.text}</p>
          <button type="button" className="link-button" onClick={() => onOpenSection("orders")}>
            {check.action}
          </button>
        </li>
      </ol>
    </section>
  );
}
