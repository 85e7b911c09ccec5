import { useMemo, useState } from "react";

export interface ReprintForm {
  /** The intent to copy once more; "" while the section is closed. */
  target: string;
  reason: string;
  confirmed: boolean;
}

const CLOSED: ReprintForm = { target: "", reason: "", confirmed: false };

/** The reprint section's fields and the ways it opens and closes. */
export function useReprintForm() {
  const [form, setForm] = useState<ReprintForm>(CLOSED);
  const actions = useMemo(
    () => ({
      /** From a history row: a fresh reason and confirmation. */
      open: (target: string) => setForm({ target, reason: "", confirmed: false }),
      /** From a failed copy: what was typed for an earlier reprint stays. */
      offer: (target: string) => setForm((form) => ({ ...form, target })),
      /** Hides the section and keeps what was typed. */
      hide: () => setForm((form) => ({ ...form, target: "" })),
      close: () => setForm(CLOSED),
      setReason: (reason: string) => setForm((form) => ({ ...form, reason })),
      setConfirmed: (confirmed: boolean) => setForm((form) => ({ ...form, confirmed })),
    }),
    [],
  );
  return { ...form, ...actions };
}
