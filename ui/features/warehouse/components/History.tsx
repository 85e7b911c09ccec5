import { formatDateTime } from "../../../shared/format";
import type { HistoryEntry, Member, Page } from "../model/records";
import { memberName } from "../model/rules";
import { HISTORY_TEXT } from "../texts";
import { Pager } from "./Pager";

/** "История заказа": one page of the order's events, newest as the service orders them. */
export function History({
  history,
  page,
  members,
  onPage,
}: {
  history: Page<HistoryEntry>;
  page: number;
  members: readonly Member[];
  onPage: (page: number) => void;
}) {
  return (
    <div className="warehouse-history">
      <h3>{HISTORY_TEXT.heading}</h3>
      <table className="warehouse-table">
        <thead>
          <tr>
            {HISTORY_TEXT.columns.map((column) => (
              <th key={column}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {history.items.map((entry) => (
            <tr key={entry.id}>
              <td>{formatDateTime(entry.createdAt)}</td>
              <td>{entry.action}</td>
              <td>{entry.userEmail || memberName(members, entry.userId)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <Pager
        name={HISTORY_TEXT.heading}
        page={page}
        pageSize={history.pageSize}
        total={history.total}
        line={HISTORY_TEXT.pageLine(page, history.total)}
        back={HISTORY_TEXT.back}
        next={HISTORY_TEXT.next}
        onPage={onPage}
      />
    </div>
  );
}
