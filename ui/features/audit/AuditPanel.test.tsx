import { render, screen, waitFor, within } from "@testing-library/react";
import { http } from "msw";
import { describe, expect, it } from "vitest";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { shellDouble } from "../../test/shellDouble";
import AuditPanel from "./AuditPanel";
import { AUDIT_TEXT } from "./texts";

useServiceDouble();

function renderAudit() {
  const shell = shellDouble();
  const view = render(<AuditPanel request={shell.request} revision={1} reportBackground={shell.reportBackground} />);
  const setRevision = (revision: number) =>
    view.rerender(<AuditPanel request={shell.request} revision={revision} reportBackground={shell.reportBackground} />);
  return { shell, setRevision };
}

const ENTRIES = [
  { id: "a2", createdAt: "2026-03-05T07:00:00Z", action: "order.status_changed", userId: "0123456789abcdef", details: { from: "new", to: "picking", note: "Сборка" } },
  { id: "a1", createdAt: "2026-03-05T06:00:00Z", action: "company.registered", details: null },
];

describe("audit", () => {
  it("shows the entries in the service's order; the system's own actions read as «Система»", async () => {
    server.use(http.get(`${BASE}/audit`, () => json(ENTRIES)));
    renderAudit();
    const rows = (await screen.findAllByRole("row")).slice(1);
    expect(rows).toHaveLength(2);
    const first = within(rows[0]).getAllByRole("cell").map((cell) => cell.textContent);
    expect(first).toEqual(["05.03.2026, 07:00", "order.status_changed", "01234567", '{"from":"new","to":"picking","note":"Сборка"}']);
    expect(within(rows[0]).getByText("01234567").tagName).toBe("CODE");
    expect(within(rows[1]).getAllByRole("cell").map((cell) => cell.textContent)).toEqual([
      "05.03.2026, 06:00",
      "company.registered",
      AUDIT_TEXT.system,
      "null",
    ]);
  });

  it("the service's words read as they come: a line of details as text, the member by address", async () => {
    server.use(
      http.get(`${BASE}/audit`, () =>
        json([
          {
            id: "a3",
            createdAt: "2026-03-05T08:00:00Z",
            action: "Статус заказа изменён",
            details: "Заказ WB-1001: «Новый» → «В сборке»",
            userId: "0123456789abcdef",
            userEmail: "anna@shop.test",
            code: "order.status_changed",
          },
        ]),
      ),
    );
    renderAudit();
    const [row] = (await screen.findAllByRole("row")).slice(1);
    expect(within(row).getAllByRole("cell").map((cell) => cell.textContent)).toEqual([
      "05.03.2026, 08:00",
      "Статус заказа изменён",
      "anna@shop.test",
      "Заказ WB-1001: «Новый» → «В сборке»",
    ]);
    expect(within(row).getByText("anna@shop.test").tagName).not.toBe("CODE");
    expect(within(row).getByText(/Заказ WB-1001/).tagName).not.toBe("CODE");
  });

  it("an empty journal says so", async () => {
    server.use(http.get(`${BASE}/audit`, () => json([])));
    renderAudit();
    expect(await screen.findByText(AUDIT_TEXT.empty)).toBeInTheDocument();
  });

  it("a failed reload keeps the entries and goes to the error notice", async () => {
    let fail = false;
    server.use(
      http.get(`${BASE}/audit`, () => (fail ? json({ error: "internal", message: "Журнал недоступен" }, 500) : json(ENTRIES))),
    );
    const { shell, setRevision } = renderAudit();
    await screen.findByText("company.registered");
    fail = true;
    setRevision(2);
    await waitFor(() => expect(shell.notices.error).toContain("Журнал недоступен"));
    expect(screen.getByText("company.registered")).toBeInTheDocument();
  });

  it("the newest answer wins", async () => {
    const older = deferred();
    let calls = 0;
    server.use(
      http.get(`${BASE}/audit`, async () => {
        calls += 1;
        if (calls === 1) {
          await older.promise;
          return json([{ ...ENTRIES[1], action: "старый ответ" }]);
        }
        return json(ENTRIES);
      }),
    );
    const { setRevision } = renderAudit();
    await waitFor(() => expect(calls).toBe(1));
    setRevision(2);
    await screen.findByText("order.status_changed");
    older.resolve();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(screen.queryByText("старый ответ")).not.toBeInTheDocument();
  });
});
