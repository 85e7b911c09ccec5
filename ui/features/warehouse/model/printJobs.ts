// Print job creation with an idempotency key: a creation submitted again
// unchanged (after a failure in transit) carries the same key, so the service
// recognises the repeat; any change of a field takes a new key.

export interface JobForm {
  codeId: string;
  printerName: string;
  reprintReason: string;
}

export const EMPTY_JOB_FORM: JobForm = { codeId: "", printerName: "", reprintReason: "" };

export interface PendingCreation {
  body: string;
  key: string;
}

/** The body as sent: the printer name exactly as typed, the reason only when given. */
export function creationBody(form: JobForm): string {
  const body: Record<string, string> = { codeId: form.codeId, printerName: form.printerName };
  if (form.reprintReason !== "") body.reprintReason = form.reprintReason;
  return JSON.stringify(body);
}

/** The pending creation for this body: the same key for the same text, a new one otherwise. */
export function pendingFor(
  pending: PendingCreation | null,
  body: string,
  newKey: () => string = () => crypto.randomUUID(),
): PendingCreation {
  return pending !== null && pending.body === body ? pending : { body, key: newKey() };
}

/** A reason typed into a field: 3 to 300 characters. */
export const reasonValid = (reason: string) => reason.length >= 3 && reason.length <= 300;

export function jobFormValid(form: JobForm): boolean {
  return (
    form.codeId !== "" &&
    form.printerName !== "" &&
    form.printerName.length <= 100 &&
    (form.reprintReason === "" || reasonValid(form.reprintReason))
  );
}
