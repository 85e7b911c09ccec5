/** A checkbox with its label, as the panel's confirmations and options are drawn. */
export function CheckField(props: { label: string; checked: boolean; disabled: boolean; onChange: (checked: boolean) => void }) {
  const { label, checked, disabled, onChange } = props;
  return (
    <label className="km-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}
