/** The brand block; in the desktop program it links to nothing. */
export function Brand({ asLink = false }: { asLink?: boolean }) {
  const content = (
    <>
      <span className="brand-mark" aria-hidden="true">
        <b>i</b>v<span className="brand-dot" />
      </span>
      <span className="brand-name">
        Ilvara
        <small>CONTROL</small>
      </span>
    </>
  );
  if (asLink) {
    return (
      <a className="brand" href="#" aria-label="Ilvara Control" onClick={(event) => event.preventDefault()}>
        {content}
      </a>
    );
  }
  return (
    <div className="brand" aria-label="Ilvara Control">
      {content}
    </div>
  );
}
