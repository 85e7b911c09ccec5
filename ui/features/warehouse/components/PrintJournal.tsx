// "Журнал печати": the creation of a print job (with its idempotency key), the
// jobs with their status, the operator's mark and the failure record.
import { useState, type MutableRefObject } from "react";
import { formatDateTime } from "../../../shared/format";
import { createPrintJob, markFailed, markSubmitted } from "../api/warehouse";
import { creationBody, EMPTY_JOB_FORM, jobFormValid, pendingFor, reasonValid, type PendingCreation } from "../model/printJobs";
import type { PrintJob } from "../model/records";
import { codeName, jobStatusLabel, kindLabel } from "../model/rules";
import { JOURNAL_TEXT } from "../texts";
import type { CardPartProps } from "./cardProps";

export function PrintJournal(props: CardPartProps & { pending: MutableRefObject<PendingCreation | null> }) {
  const { request, orderId, card, mayAct, busy, run, pending } = props;
  const [form, setForm] = useState(EMPTY_JOB_FORM);
  return (
    <div className="warehouse-journal">
      <h3>{JOURNAL_TEXT.heading}</h3>
      <p className="notice">{JOURNAL_TEXT.callout}</p>
      {mayAct ? (
        <form
          className="warehouse-inline-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (busy || !jobFormValid(form)) return;
            const body = creationBody(form);
            const creation = pendingFor(pending.current, body);
            pending.current = creation;
            void run(async () => {
              await createPrintJob(request, orderId, creation.body, creation.key);
              pending.current = null;
              setForm(EMPTY_JOB_FORM);
            }, JOURNAL_TEXT.created);
          }}
        >
          <label>
            {JOURNAL_TEXT.code}
            <select required value={form.codeId} onChange={(event) => setForm({ ...form, codeId: event.target.value })}>
              <option value="" />
              {card.codes.map((code) => (
                <option key={code.id} value={code.id}>
                  {`${code.label} · ${kindLabel(code.kind)}`}
                </option>
              ))}
            </select>
          </label>
          <label>
            {JOURNAL_TEXT.printer}
            <input
              required
              maxLength={100}
              placeholder={JOURNAL_TEXT.printerPlaceholder}
              value={form.printerName}
              onChange={(event) => setForm({ ...form, printerName: event.target.value })}
            />
          </label>
          <label>
            {JOURNAL_TEXT.reason}
            <input
              minLength={3}
              maxLength={300}
              placeholder={JOURNAL_TEXT.reasonPlaceholder}
              value={form.reprintReason}
              onChange={(event) => setForm({ ...form, reprintReason: event.target.value })}
            />
          </label>
          <button type="submit" className="button" disabled={busy || card.codes.length === 0}>
            {JOURNAL_TEXT.create}
          </button>
        </form>
      ) : null}
      {card.printJobs.length === 0 ? <p className="muted">{JOURNAL_TEXT.none}</p> : null}
      <ul className="warehouse-rows">
        {card.printJobs.map((job) => (
          <JobRow key={job.id} job={job} {...props} />
        ))}
      </ul>
      <p className="small muted">{JOURNAL_TEXT.latest}</p>
    </div>
  );
}

function JobRow({ job, request, card, mayAct, busy, run }: CardPartProps & { job: PrintJob }) {
  const [reason, setReason] = useState("");
  const open = job.status === "queued" || job.status === "submitted";
  return (
    <li>
      <div>
        <b>{`${codeName(card.codes, job.codeId)} · ${jobStatusLabel(job.status)}`}</b>
        <div className="small muted">
          {`${job.printerName} · ${formatDateTime(job.createdAt)}`}
          {job.reprintReason ? JOURNAL_TEXT.reprint + job.reprintReason : null}
          {job.failureReason ? JOURNAL_TEXT.failure + job.failureReason : null}
        </div>
      </div>
      {mayAct ? (
        <div className="warehouse-job-actions">
          {job.status === "queued" ? (
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => void run(() => markSubmitted(request, job.id), JOURNAL_TEXT.marked)}
            >
              {JOURNAL_TEXT.markSent}
            </button>
          ) : null}
          {open ? (
            <form
              className="warehouse-inline-form"
              onSubmit={(event) => {
                event.preventDefault();
                if (busy || !reasonValid(reason)) return;
                void run(async () => {
                  await markFailed(request, job.id, reason);
                  setReason("");
                }, JOURNAL_TEXT.failed);
              }}
            >
              <input
                aria-label={JOURNAL_TEXT.failReason}
                required
                minLength={3}
                maxLength={300}
                placeholder={JOURNAL_TEXT.failPlaceholder}
                value={reason}
                disabled={busy}
                onChange={(event) => setReason(event.target.value)}
              />
              <button type="submit" className="link-button" disabled={busy}>
                {JOURNAL_TEXT.fail}
              </button>
            </form>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}
