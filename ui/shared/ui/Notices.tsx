/** The error and success notices above a screen's content; the error can offer a close button. */
export function Notices({
  error,
  success,
  onCloseError,
}: {
  error: string;
  success: string;
  onCloseError?: () => void;
}) {
  return (
    <>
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
      {success ? (
        <p role="status" className="notice success">
          {success}
        </p>
      ) : null}
    </>
  );
}
