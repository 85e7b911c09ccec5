/** Content of a section whose view has not shipped in this build yet. */
export function SectionPending({ title }: { title: string }) {
  return (
    <section className="panel section-pending" aria-label={title}>
      <h2>{title}</h2>
      <p className="muted">Этот раздел появится в одной из следующих версий Ilvara Control.</p>
    </section>
  );
}
