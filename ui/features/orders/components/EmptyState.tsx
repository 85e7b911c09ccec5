export function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div className="orders-empty">
      <span className="orders-empty-mark" aria-hidden="true">
        ▤
      </span>
      <h3>{title}</h3>
      <p className="muted">{text}</p>
    </div>
  );
}
