/** A section's title with its reload button, disabled while the section loads. */
export function SectionHeading(props: { title: string; refresh: string; busy: boolean; onRefresh: () => void }) {
  return (
    <div className="admin-heading">
      <h2>{props.title}</h2>
      <button type="button" className="button secondary" disabled={props.busy} onClick={props.onRefresh}>
        {props.refresh}
      </button>
    </div>
  );
}
