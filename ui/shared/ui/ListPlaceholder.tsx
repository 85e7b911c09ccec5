// What a list shows in place of rows it does not have: its loading line before the first answer, its
// failure line when no answer could be read, and its empty text only after a successful empty answer.
export type ListState = "loading" | "ready" | "error";

export function ListPlaceholder({
  state,
  loading,
  failed,
  empty,
}: {
  state: ListState;
  loading: string;
  failed: string;
  empty: string;
}) {
  if (state === "ready") return <p className="muted">{empty}</p>;
  if (state === "error") return <p className="muted">{failed}</p>;
  return (
    <p className="muted" role="status">
      {loading}
    </p>
  );
}
