import { formatNumber } from "../../../shared/format";
import { SECTION_TEXT } from "../texts";

export function Pager({
  page,
  count,
  total,
  busy,
  onPage,
}: {
  page: number;
  count: number;
  total: number;
  busy: boolean;
  onPage: (page: number) => void;
}) {
  return (
    <div className="orders-pager" role="group" aria-label={SECTION_TEXT.pagerName}>
      <button type="button" className="button secondary" disabled={busy || page <= 1} onClick={() => onPage(page - 1)}>
        {SECTION_TEXT.back}
      </button>
      <span>{SECTION_TEXT.pageLine(String(page), String(count), formatNumber(total))}</span>
      <button type="button" className="button secondary" disabled={busy || page >= count} onClick={() => onPage(page + 1)}>
        {SECTION_TEXT.next}
      </button>
    </div>
  );
}
