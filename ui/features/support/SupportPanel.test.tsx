import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { describe, expect, it } from "vitest";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { signedInRequest } from "../../test/shellDouble";
import SupportPanel from "./SupportPanel";
import { SUPPORT_TEXT as T } from "./texts";

useServiceDouble();

const ID_A = "0b8c9c1e-0000-4000-8000-00000000000a";
const ID_B = "0b8c9c1e-0000-4000-8000-00000000000b";
const AT = "2026-12-14T06:07:08Z";

interface Ticket {
  id: string;
  subject: string;
  status: string;
  tenantId: string;
  messages: { id: string; body: string; automated: boolean; fromAdmin: boolean; createdAt: string }[];
}

/** The ticket routes under one base path, with every call recorded. */
function ticketService(base: string, tickets: Ticket[]) {
  const calls: string[] = [];
  const find = (id: unknown) => tickets.find((t) => t.id === id);
  const detail = (t: Ticket) => json({ ticket: { id: t.id, subject: t.subject, status: t.status }, messages: t.messages });
  server.use(
    http.get(`${BASE}${base}`, ({ request }) => {
      const page = Number(new URL(request.url).searchParams.get("page"));
      calls.push(`GET page ${page}`);
      const rows = tickets.slice((page - 1) * 50, page * 50);
      return json(rows.map(({ messages: _m, ...entry }) => ({ ...entry, updatedAt: AT })));
    }),
    http.get(`${BASE}${base}/:id`, ({ params }) => {
      calls.push(`GET ${String(params.id)}`);
      const t = find(params.id);
      return t ? detail(t) : json({ error: "not_found", message: "Обращение не найдено." }, 404);
    }),
    http.post(`${BASE}${base}`, async ({ request }) => {
      const body = (await request.json()) as { subject: string; body: string };
      calls.push(`POST ${JSON.stringify(body)}`);
      const id = `0b8c9c1e-0000-4000-8000-${String(tickets.length + 100).padStart(12, "0")}`;
      tickets.unshift({ id, subject: body.subject, status: "open", tenantId: "t1",
        messages: [{ id: `m-${id}`, body: body.body, automated: false, fromAdmin: false, createdAt: AT }] });
      return json({ id }, 201);
    }),
    http.post(`${BASE}${base}/:id/messages`, async ({ params, request }) => {
      const body = (await request.json()) as { body: string };
      calls.push(`REPLY ${String(params.id)} ${body.body}`);
      find(params.id)?.messages.push({ id: `m${Math.random()}`, body: body.body, automated: false, fromAdmin: false, createdAt: AT });
      return json({ ok: true });
    }),
    http.post(`${BASE}${base}/:id/close`, ({ params }) => {
      calls.push(`CLOSE ${String(params.id)}`);
      const t = find(params.id);
      if (t) t.status = "closed";
      return json({ ok: true });
    }),
  );
  return calls;
}

const message = (body: string, automated: boolean, fromAdmin: boolean) => ({ id: `m-${body}`, body, automated, fromAdmin, createdAt: AT });

function tickets(): Ticket[] {
  return [
    { id: ID_A, subject: "Не приходят заказы", status: "open", tenantId: "tenant-a", messages: [
      message("Первая строка\nвторая строка", false, false),
      message("Ответ помощника", true, true),
      message("Ответ поддержки", false, true),
    ] },
    { id: ID_B, subject: "Вопрос по оплате", status: "closed", tenantId: "tenant-b", messages: [message("Счёт", false, false)] },
  ];
}

function renderSupport(administrative = false) {
  render(<SupportPanel request={signedInRequest()} administrative={administrative} />);
  return userEvent.setup({ delay: null });
}

const row = (subject: string) => screen.getByRole("button", { name: new RegExp(subject) });

describe("company mode", () => {
  it("reads a conversation, replies, and closes the ticket", async () => {
    const calls = ticketService("/support/tickets", tickets());
    const user = renderSupport();
    expect(await screen.findByText("Не приходят заказы")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 2, name: T.title })).toBeInTheDocument();
    expect(within(row("Вопрос по оплате")).getByText(/^Закрыто · 14\.12\.2026, \d\d:07:08$/)).toBeInTheDocument();
    expect(screen.getByText(T.pick)).toBeInTheDocument();

    await user.click(row("Не приходят заказы"));
    const bodies = (await screen.findAllByText(/строка|Ответ/, { selector: ".support-body" })).map((p) => p.textContent);
    expect(bodies).toEqual(["Первая строка\nвторая строка", "Ответ помощника", "Ответ поддержки"]);
    const authors = [...document.querySelectorAll(".support-message .muted")].map((p) => p.textContent?.split(" · ")[0]);
    // The assistant's flag wins over the staff flag.
    expect(authors).toEqual([T.company, T.assistant, T.staff]);

    await user.type(screen.getByLabelText(T.reply), "Спасибо");
    await user.click(screen.getByRole("button", { name: T.addReply }));
    expect(await screen.findByText("Спасибо", { selector: ".support-body" })).toBeInTheDocument();
    expect((screen.getByLabelText(T.reply) as HTMLTextAreaElement).value).toBe("");

    await user.click(screen.getByRole("button", { name: T.close }));
    expect(await screen.findByText(T.closedTicket)).toBeInTheDocument();
    expect(screen.queryByLabelText(T.reply)).not.toBeInTheDocument();
    expect(calls).toContain(`REPLY ${ID_A} Спасибо`);
    expect(calls).toContain(`CLOSE ${ID_A}`);
  });

  it("an accepted ticket empties the form even when its detail cannot be read, so it is never sent twice", async () => {
    const calls = ticketService("/support/tickets", []);
    server.use(http.get(`${BASE}/support/tickets/:id`, () => json({ error: "unavailable", message: "Деталь недоступна" }, 400)));
    const user = renderSupport();
    await screen.findByText(T.empty);
    await user.type(screen.getByLabelText(T.subject), "Новая тема");
    await user.type(screen.getByLabelText(T.message), "Текст обращения");
    await user.click(screen.getByRole("button", { name: T.create }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Деталь недоступна");
    expect((screen.getByLabelText(T.subject) as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText(T.message) as HTMLTextAreaElement).value).toBe("");
    await user.click(screen.getByRole("button", { name: T.create }));
    expect(calls.filter((c) => c.startsWith("POST"))).toEqual([`POST {"subject":"Новая тема","body":"Текст обращения"}`]);
  });

  it("a failed reply keeps its text; a short subject is never sent", async () => {
    const calls = ticketService("/support/tickets", tickets());
    server.use(http.post(`${BASE}/support/tickets/:id/messages`, () => json({ error: "ticket_closed", message: "Обращение закрыто" }, 409)));
    const user = renderSupport();
    await user.click(await screen.findByRole("button", { name: /Не приходят заказы/ }));
    await user.type(await screen.findByLabelText(T.reply), "Ответ\nв две строки");
    await user.click(screen.getByRole("button", { name: T.addReply }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Обращение закрыто (409)");
    expect((screen.getByLabelText(T.reply) as HTMLTextAreaElement).value).toBe("Ответ\nв две строки");

    await user.type(screen.getByLabelText(T.subject), "ab");
    await user.type(screen.getByLabelText(T.message), "Текст");
    await user.click(screen.getByRole("button", { name: T.create }));
    expect(calls.some((c) => c.startsWith("POST"))).toBe(false);
  });

  it("a late answer of an earlier click never replaces the ticket opened after it", async () => {
    ticketService("/support/tickets", tickets());
    const slow = deferred();
    server.use(
      http.get(`${BASE}/support/tickets/${ID_A}`, async () => {
        await slow.promise;
        return json({ ticket: { id: ID_A, subject: "Не приходят заказы", status: "open" }, messages: [] });
      }),
    );
    const user = renderSupport();
    await user.click(await screen.findByRole("button", { name: /Не приходят заказы/ }));
    await user.click(row("Вопрос по оплате"));
    expect(await screen.findByRole("heading", { level: 2, name: "Вопрос по оплате" })).toBeInTheDocument();
    slow.resolve();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByRole("heading", { level: 2, name: "Вопрос по оплате" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { level: 2, name: "Не приходят заказы" })).not.toBeInTheDocument();
  });

  it("pages of 50: a full page offers the next, which may be empty", async () => {
    const many = Array.from({ length: 50 }, (_, i) => ({ ...tickets()[0], id: `${ID_A.slice(0, -3)}${String(i).padStart(3, "0")}`, subject: `Обращение ${i}` }));
    const calls = ticketService("/support/tickets", many);
    const user = renderSupport();
    await screen.findByText("Обращение 49");
    expect(screen.getByRole("button", { name: T.back })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: T.next }));
    expect(await screen.findByText(T.empty)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: T.next })).toBeDisabled();
    expect(calls.filter((c) => c.startsWith("GET page"))).toEqual(["GET page 1", "GET page 2"]);
  });
});

describe("administrative mode", () => {
  it("lists every company's tickets under the desk's path, with no new-ticket form", async () => {
    const calls = ticketService("/admin/support/tickets", tickets());
    const user = renderSupport(true);
    expect(await screen.findByRole("heading", { level: 2, name: "Обращения компаний" })).toBeInTheDocument();
    expect(within(row("Не приходят заказы")).getByText(/ · tenant-a$/)).toBeInTheDocument();
    expect(screen.queryByRole("form", { name: T.newTicket })).not.toBeInTheDocument();
    expect(screen.queryByLabelText(T.subject)).not.toBeInTheDocument();
    await user.click(row("Не приходят заказы"));
    await waitFor(() => expect(calls).toContain(`GET ${ID_A}`));
  });
});
