import { useState, type FormEvent } from "react";
import { formProblem, type MemberForm, type NewRole } from "../model/team";
import { TEAM_TEXT } from "../texts";

export interface NewMemberFormProps {
  form: MemberForm;
  busy: boolean;
  onChange: (form: MemberForm) => void;
  onCreate: () => void;
}

export function NewMemberForm({ form, busy, onChange, onCreate }: NewMemberFormProps) {
  // What the form refuses beyond the browser's own checks ("a@b" passes those) is said, never swallowed.
  const [problem, setProblem] = useState("");
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const found = formProblem(form);
    if (found !== null) {
      setProblem(event.currentTarget.reportValidity() ? TEAM_TEXT[found] : "");
      return;
    }
    setProblem("");
    onCreate();
  };
  return (
    <form className="member-form" onSubmit={submit}>
      <label>
        {TEAM_TEXT.email}
        <input
          type="email"
          required
          autoComplete="off"
          value={form.email}
          onChange={(event) => onChange({ ...form, email: event.target.value })}
        />
      </label>
      <label>
        {TEAM_TEXT.password}
        <input
          type="password"
          required
          minLength={12}
          maxLength={128}
          autoComplete="new-password"
          value={form.password}
          onChange={(event) => onChange({ ...form, password: event.target.value })}
        />
      </label>
      <label>
        {TEAM_TEXT.role}
        <select value={form.role} onChange={(event) => onChange({ ...form, role: event.target.value as NewRole })}>
          <option value="worker">{TEAM_TEXT.roles.worker}</option>
          <option value="manager">{TEAM_TEXT.roles.manager}</option>
          <option value="viewer">{TEAM_TEXT.roles.viewer}</option>
        </select>
      </label>
      {problem ? (
        <p className="notice error" role="alert">
          {problem}
        </p>
      ) : null}
      <button type="submit" className="button primary" disabled={busy}>
        {TEAM_TEXT.create}
      </button>
    </form>
  );
}
