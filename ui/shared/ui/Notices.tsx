/**
 * The error and success notices above a screen's content; the error can offer
 * a close button. They stay at the top of the view while the screen scrolls
 * (sticky), so the result of an action taken far down is seen where it is.
 */
export function Notices({
  error,
  success,
  onCloseError,
}: {
  error: string;
  success: string;
  onCloseError?: () => void;
}) {
  if (!error && !success) return null;
  return (
    <div className="sticky-notices">
      {error ? (
        <div role="alert" className="notice error">
          <span>{error}</span>
          {onCloseError ? (
            <button type="button" className="notice-close" aria-label="Закрыть ошибку" onClick={onCloseError}>
              ×
            </button>
          ) : null}
        </div>
      ) : null}
      <SuccessNotice text={success} />
    </div>
  );
}

function SuccessNotice({ text }: { text: string }) {
  return text ? (
    <p role="status" className="notice success">
      {text}
    </p>
  ) : null;
}

/** A form's own notices, inside the form: the error and the success as plain paragraphs. */
export function FormNotices({ error, success = "" }: { error: string; success?: string }) {
  return (
    <>
      {error ? (
        <p role="alert" className="notice error">
          {error}
        </p>
      ) : null}
      <SuccessNotice text={success} />
    </>
  );
}
