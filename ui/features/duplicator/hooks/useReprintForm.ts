import { useMemo, useState } from "react";

export interface ReprintForm {
  /** The intent to copy once more; "" while the section is closed. */
  target: string;
  reason: string;
  confirmed: boolean;
}

interface ReprintState extends ReprintForm {
  /** The intent the typed reason was written for; it outlives a hidden section, never a change of intent. */
  reasonFor: string;
}

const CLOSED: ReprintState = { target: "", reason: "", confirmed: false, reasonFor: "" };

/**
 * The reprint section's fields and the ways it opens and closes. The
 * confirmation belongs to one intent and one copy: it is given afresh after
 * the section was hidden, for another intent, and after every outcome.
 */
export function useReprintForm() {
  const [form, setForm] = useState<ReprintState>(CLOSED);
  const actions = useMemo(
    () => ({
      /** From a history row: a fresh reason and confirmation. */
      open: (target: string) => setForm({ target, reason: "", confirmed: false, reasonFor: target }),
      /** From a failed copy: a reason typed for the same intent stays, never its confirmation. */
      offer: (target: string) =>
        setForm((form) => ({ target, reason: form.reasonFor === target ? form.reason : "", confirmed: false, reasonFor: target })),
      /** A failed reprint offers its own new intent: the same copy still wanted, so the reason follows it. */
      follow: (target: string) => setForm((form) => ({ ...form, target, confirmed: false, reasonFor: target })),
      /** Hides the section (auto-print or the control mode took over); the reason stays with its intent. */
      hide: () => setForm((form) => ({ ...form, target: "", confirmed: false })),
      /** A copy has had its outcome: another one needs another confirmation. */
      spend: () => setForm((form) => ({ ...form, confirmed: false })),
      close: () => setForm(CLOSED),
      setReason: (reason: string) => setForm((form) => ({ ...form, reason, reasonFor: form.target || form.reasonFor })),
      setConfirmed: (confirmed: boolean) => setForm((form) => ({ ...form, confirmed })),
    }),
    [],
  );
  return { target: form.target, reason: form.reason, confirmed: form.confirmed, ...actions };
}
