import type { AdminPanelState } from "../hooks/useAdminPanel";
import { accessOf, cellText, columnsOf, hasNextPage, rowKey, type ListSection, type Row } from "../model/lists";
import { ADMIN_TEXT as T, SECTION_LABELS } from "../texts";
import { DecisionForm } from "./DecisionForm";
import { ListPlaceholder } from "../../../shared/ui/ListPlaceholder";

function AccessCell({ panel, row }: { panel: AdminPanelState; row: Row }) {
  const access = accessOf(row);
  if (access === "self") return <span className="muted">{T.ownAccount}</span>;
  if (access === null) return null;
  const suspend = access.action === "suspend";
  return (
    <button
      type="button"
      className={suspend ? "button small warning-text" : "button small"}
      disabled={panel.busy}
      onClick={() => panel.openDecision(access)}
    >
      {suspend ? T.suspend : T.restore}
    </button>
  );
}

/** A paged list: companies, users (with block and restore) or the administrators' journal. */
export function ListView({ panel, section }: { panel: AdminPanelState; section: ListSection }) {
  const columns = columnsOf(section);
  const users = section === "users";
  return (
    <section className="panel admin-list">
      <h2>{SECTION_LABELS[section]}</h2>
      <div className="admin-table-wrap">
        <table className="admin-table">
          <thead>
            <tr>
              {columns.map((column) => (
                <th key={column.key}>{column.label}</th>
              ))}
              {users ? <th>{T.access}</th> : null}
            </tr>
          </thead>
          <tbody>
            {panel.rows.map((row, index) => (
              <tr key={rowKey(row, index)}>
                {columns.map((column) => (
                  <td key={column.key}>{cellText(row[column.key])}</td>
                ))}
                {users ? (
                  <td>
                    <AccessCell panel={panel} row={row} />
                  </td>
                ) : null}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {panel.rows.length > 0 ? null : (
        <ListPlaceholder state={panel.rowsState} loading={T.listLoading} failed={T.listFailed} empty={T.empty} />
      )}
      {panel.decision ? <DecisionForm panel={panel} decision={panel.decision} /> : null}
      <div className="admin-pager">
        <button
          type="button"
          className="button secondary"
          disabled={panel.page <= 1 || panel.busy}
          onClick={() => panel.turnPage(panel.page - 1)}
        >
          {T.back}
        </button>
        <span aria-live="polite">{panel.page}</span>
        <button
          type="button"
          className="button secondary"
          disabled={!hasNextPage(panel.rows) || panel.busy}
          onClick={() => panel.turnPage(panel.page + 1)}
        >
          {T.next}
        </button>
      </div>
    </section>
  );
}
