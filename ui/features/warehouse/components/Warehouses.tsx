// The company's warehouses (managing roles): creation, archive and restore.
import { useState } from "react";
import { createWarehouse, setWarehouseActive } from "../api/warehouse";
import type { Action } from "../hooks/useOperation";
import type { Warehouse } from "../model/records";
import { WAREHOUSES_TEXT } from "../texts";
import type { ServiceRequest } from "../../../shared/api";

const CODE_PATTERN = "[A-Za-z0-9_\\-]+";
const codeValid = (code: string) => /^[A-Za-z0-9_-]{1,30}$/.test(code);

export function Warehouses({
  request,
  warehouses,
  busy,
  run,
}: {
  request: ServiceRequest;
  warehouses: readonly Warehouse[];
  busy: boolean;
  run: (action: Action, successText?: string) => Promise<boolean>;
}) {
  const [name, setName] = useState("");
  const [code, setCode] = useState("");
  return (
    <section className="panel warehouse-list" aria-labelledby="warehouse-list-heading">
      <h2 id="warehouse-list-heading">{WAREHOUSES_TEXT.heading}</h2>
      <form
        className="warehouse-inline-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (busy || name.length < 2 || name.length > 100 || !codeValid(code)) return;
          void run(async () => {
            await createWarehouse(request, name, code);
            setName("");
            setCode("");
          }, WAREHOUSES_TEXT.created);
        }}
      >
        <label>
          {WAREHOUSES_TEXT.name}
          <input
            required
            minLength={2}
            maxLength={100}
            placeholder={WAREHOUSES_TEXT.namePlaceholder}
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        <label>
          {WAREHOUSES_TEXT.code}
          <input
            required
            maxLength={30}
            pattern={CODE_PATTERN}
            placeholder={WAREHOUSES_TEXT.codePlaceholder}
            value={code}
            onChange={(event) => setCode(event.target.value)}
          />
        </label>
        <button type="submit" className="button" disabled={busy}>
          {WAREHOUSES_TEXT.add}
        </button>
      </form>
      <ul className="warehouse-rows">
        {warehouses.map((warehouse) => (
          <li key={warehouse.id}>
            <div>
              <b>{warehouse.name}</b>
              <div className="small muted">
                {`${warehouse.code} · ${warehouse.active ? WAREHOUSES_TEXT.active : WAREHOUSES_TEXT.archive}`}
              </div>
            </div>
            <button
              type="button"
              className="link-button"
              disabled={busy}
              onClick={() =>
                void run(
                  () => setWarehouseActive(request, warehouse.id, !warehouse.active),
                  warehouse.active ? WAREHOUSES_TEXT.archived : WAREHOUSES_TEXT.restored,
                )
              }
            >
              {warehouse.active ? WAREHOUSES_TEXT.toArchive : WAREHOUSES_TEXT.restore}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
