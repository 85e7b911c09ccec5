import { hasNextPage } from "../model/rules";

/** Back and forth through a paged list; "next" ends where page × page size reaches the total. */
export function Pager({
  name,
  page,
  pageSize,
  total,
  line,
  back,
  next,
  onPage,
}: {
  name: string;
  page: number;
  pageSize: number;
  total: number;
  line: string;
  back: string;
  next: string;
  onPage: (page: number) => void;
}) {
  return (
    <div className="warehouse-pager" role="group" aria-label={name}>
      <button type="button" className="button" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        {back}
      </button>
      <span className="muted">{line}</span>
      <button
        type="button"
        className="button"
        disabled={!hasNextPage(page, pageSize, total)}
        onClick={() => onPage(page + 1)}
      >
        {next}
      </button>
    </div>
  );
}
