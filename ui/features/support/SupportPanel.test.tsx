import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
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

function renderSupport(administrative = false, request = signedInRequest()) {
  const view = render(<SupportPanel request={request} administrative={administrative} />);
  const user = userEvent.setup({ delay: null });
  return Object.assign(user, {
    refreshed: (revision: number) => view.rerender(<SupportPanel request={request} administrative={administrative} revision={revision} />),
  });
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

    // Closing is final, so it asks once; "Отмена" leaves the ticket open.
    await user.click(screen.getByRole("button", { name: T.close }));
    expect(screen.getByText(T.closeQuestion)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: T.closeCancel }));
    expect(calls.some((c) => c.startsWith("CLOSE"))).toBe(false);
    await user.click(screen.getByRole("button", { name: T.close }));
    await user.click(screen.getByRole("button", { name: T.closeConfirm }));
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

describe("what the user typed and was shown", () => {
  const replyField = () => screen.getByLabelText(T.reply) as HTMLTextAreaElement;

  it("keeps a reply per ticket through clicks on rows, paging and leaving the section, and the new ticket's texts; a new session starts empty", async () => {
    const many = [...tickets(), ...Array.from({ length: 49 }, (_, i) => ({ ...tickets()[1], id: `${ID_B.slice(0, -3)}${String(i).padStart(3, "0")}`, subject: `Старое ${i}` }))];
    ticketService("/support/tickets", many);
    const request = signedInRequest();
    let user = renderSupport(false, request);
    await user.click(await screen.findByRole("button", { name: /Не приходят заказы/ }));
    await user.type(await screen.findByLabelText(T.reply), "Черновик ответа");
    await user.type(screen.getByLabelText(T.subject), "Тема черновика");
    // The open ticket's own row, another ticket, then back.
    await user.click(row("Не приходят заказы"));
    await waitFor(() => expect(replyField().value).toBe("Черновик ответа"));
    await user.click(row("Вопрос по оплате"));
    await screen.findByText(T.closedTicket);
    await user.click(row("Не приходят заказы"));
    await waitFor(() => expect(replyField().value).toBe("Черновик ответа"));
    // Paging there and back.
    await user.click(screen.getByRole("button", { name: T.next }));
    await user.click(await screen.findByRole("button", { name: T.back }));
    await user.click(await screen.findByRole("button", { name: /Не приходят заказы/ }));
    await waitFor(() => expect(replyField().value).toBe("Черновик ответа"));
    // Leaving the section and coming back: the conversation is shown again with its draft.
    cleanup();
    user = renderSupport(false, request);
    await waitFor(() => expect(replyField().value).toBe("Черновик ответа"));
    expect(screen.getByLabelText(T.subject)).toHaveValue("Тема черновика");
    // Another session: nothing of it.
    cleanup();
    renderSupport(false, signedInRequest("token-other"));
    await screen.findByText("Не приходят заказы");
    expect(screen.queryByLabelText(T.reply)).not.toBeInTheDocument();
    expect(screen.getByLabelText(T.subject)).toHaveValue("");
  });

  it("says «Обращений пока нет.» only after an empty page: not while loading, not after a failure", async () => {
    const gate = deferred();
    let fail = true;
    server.use(
      http.get(`${BASE}/support/tickets`, async () => {
        await gate.promise;
        return fail ? json({ error: "down", message: "Сервис занят" }, 503) : json([]);
      }),
    );
    const user = renderSupport();
    expect(await screen.findByText(T.loading)).toBeInTheDocument();
    expect(screen.queryByText(T.empty)).not.toBeInTheDocument();
    gate.resolve();
    expect(await screen.findByRole("alert")).toHaveTextContent("Сервис занят");
    expect(screen.getByText(T.loadFailed)).toBeInTheDocument();
    expect(screen.queryByText(T.empty)).not.toBeInTheDocument();
    // A page that loads after the failed one takes the failure away.
    fail = false;
    await user.click(screen.getByRole("button", { name: T.refresh }));
    expect(await screen.findByText(T.empty)).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("follows new replies with the workspace refresh, keeping the open ticket and the reply typed", async () => {
    const list = tickets();
    const calls = ticketService("/support/tickets", list);
    const user = renderSupport();
    await user.click(await screen.findByRole("button", { name: /Не приходят заказы/ }));
    await user.type(await screen.findByLabelText(T.reply), "Пишу");
    const listed = calls.filter((c) => c === "GET page 1").length;
    list[0].messages.push(message("Новый ответ поддержки", false, true));
    user.refreshed(1);
    expect(await screen.findByText("Новый ответ поддержки")).toBeInTheDocument();
    expect(replyField().value).toBe("Пишу");
    expect(calls.filter((c) => c === "GET page 1")).toHaveLength(listed + 1);
  });
});

describe("administrative mode", () => {
  it("lists every company's tickets under the desk's path, with no new-ticket form", async () => {
    const calls = ticketService("/admin/support/tickets", tickets());
    const user = renderSupport(true);
    expect(await screen.findByRole("heading", { level: 2, name: "Обращения компаний" })).toBeInTheDocument();
    await screen.findByText("Не приходят заказы");
    expect(within(row("Не приходят заказы")).getByText(/ · tenant-a$/)).toBeInTheDocument();
    expect(screen.queryByRole("form", { name: T.newTicket })).not.toBeInTheDocument();
    expect(screen.queryByLabelText(T.subject)).not.toBeInTheDocument();
    await user.click(row("Не приходят заказы"));
    await waitFor(() => expect(calls).toContain(`GET ${ID_A}`));
  });
});
