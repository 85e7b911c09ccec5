import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { describe, expect, it, vi } from "vitest";
import type { Role } from "../../shared/profile";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { shellDouble, signedInRequest } from "../../test/shellDouble";
import { teamService } from "../../test/teamService";
import TeamPanel from "./TeamPanel";
import type { TeamPanelProps } from "./props";
import { TEAM_TEXT } from "./texts";

useServiceDouble();

function renderTeam(role: Role, shell = shellDouble()) {
  const props: TeamPanelProps = {
    request: shell.request,
    role,
    userId: `u-${role}`,
    busy: false,
    runBusy: shell.runBusy,
    reportBackground: shell.reportBackground,
    revision: 1,
    onRevision: vi.fn(),
  };
  const view = render(<TeamPanel {...props} />);
  // The shell moves the revision when asked to; the panel reloads then.
  props.onRevision = vi.fn(() => {
    props.revision += 1;
    view.rerender(<TeamPanel {...props} />);
  });
  view.rerender(<TeamPanel {...props} />);
  return { user: userEvent.setup({ delay: null }), shell, props };
}

const row = (email: string) => screen.getByText(email).closest("li") as HTMLElement;

describe("roles", () => {
  it.each([
    // role, "Удалить" on the worker, removed members and form shown
    ["owner", true, true],
    ["manager", false, false],
  ] as const)("a %s", async (role, removes, owns) => {
    server.use(...teamService(role));
    renderTeam(role);
    await screen.findByText("worker@shop.test");
    expect(within(row("worker@shop.test")).queryByRole("button", { name: /Удалить/ }) !== null).toBe(removes);
    // Nobody removes an owner, the owner's own row included.
    expect(within(row("owner@shop.test")).queryByRole("button", { name: /Удалить/ })).not.toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: TEAM_TEXT.removedHeading }) !== null).toBe(owns);
    expect(screen.queryByRole("button", { name: TEAM_TEXT.create }) !== null).toBe(owns);
    expect(screen.queryByText(TEAM_TEXT.ownerOnly) !== null).toBe(!owns);
  });
});

describe("workload", () => {
  it("shows the counters of the members it has, a note for the others", async () => {
    server.use(...teamService("owner"));
    server.use(
      http.get(`${BASE}/members/workload`, () => json({ items: [{ id: "u-worker", open: 1234, completed: 5 }] })),
    );
    renderTeam("owner");
    expect(await screen.findByText(/^Открыто 1\s234 · Завершено 5$/)).toBeInTheDocument();
    expect(within(row("owner@shop.test")).getByText(TEAM_TEXT.noWorkload)).toBeInTheDocument();
    expect(screen.getByText("Участников: 2")).toBeInTheDocument();
  });

  it("a failed load shows its message and rows without counters", async () => {
    server.use(...teamService("manager"));
    server.use(
      http.get(`${BASE}/members/workload`, () => json({ error: "internal", message: "Счётчики недоступны" }, 500)),
    );
    renderTeam("manager");
    expect(await screen.findByRole("alert")).toHaveTextContent("Не удалось загрузить счётчики заданий. Счётчики недоступны");
    await screen.findByText("worker@shop.test");
    expect(screen.queryByText(TEAM_TEXT.noWorkload)).not.toBeInTheDocument();
    expect(screen.queryByText(/Открыто/)).not.toBeInTheDocument();
  });

  it("the newest load wins when the revision moves during an older one", async () => {
    const first = deferred();
    let calls = 0;
    server.use(...teamService("manager"));
    server.use(
      http.get(`${BASE}/members/workload`, async () => {
        calls += 1;
        if (calls === 1) {
          await first.promise;
          return json({ items: [{ id: "u-worker", open: 99, completed: 99 }] });
        }
        return json({ items: [{ id: "u-worker", open: 1, completed: 2 }] });
      }),
    );
    const { props } = renderTeam("manager");
    await waitFor(() => expect(calls).toBe(1));
    props.onRevision();
    expect(await screen.findByText("Открыто 1 · Завершено 2")).toBeInTheDocument();
    first.resolve();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(screen.getByText("Открыто 1 · Завершено 2")).toBeInTheDocument();
    expect(screen.queryByText(/Открыто 99/)).not.toBeInTheDocument();
  });
});

describe("owner's changes", () => {
  async function fillForm(user: ReturnType<typeof userEvent.setup>) {
    await user.type(screen.getByLabelText(TEAM_TEXT.email), "new@shop.test");
    await user.type(screen.getByLabelText(TEAM_TEXT.password), "twelve chars!");
    await user.selectOptions(screen.getByLabelText(TEAM_TEXT.role), "manager");
  }

  it("a created member is reported as created and the form cleared, even when the reload that follows fails", async () => {
    let created: unknown = null;
    let membersCalls = 0;
    server.use(...teamService("owner"));
    server.use(
      http.post(`${BASE}/members`, async ({ request }) => {
        created = await request.json();
        return json({ id: "u-new", email: "new@shop.test", role: "manager" }, 201);
      }),
      http.get(`${BASE}/members`, () => {
        membersCalls += 1;
        if (membersCalls === 1) return json([{ id: "u-owner", email: "owner@shop.test", role: "owner" }]);
        return json({ error: "busy", message: "База занята" }, 503);
      }),
    );
    const { user, shell, props } = renderTeam("owner");
    await screen.findByText("owner@shop.test");
    await fillForm(user);
    await user.click(screen.getByRole("button", { name: TEAM_TEXT.create }));
    await waitFor(() => expect(shell.notices.success).toBe(TEAM_TEXT.created));
    expect(created).toEqual({ email: "new@shop.test", password: "twelve chars!", role: "manager" });
    expect(props.onRevision).toHaveBeenCalledTimes(1);
    expect(screen.getByLabelText(TEAM_TEXT.email)).toHaveValue("");
    expect(screen.getByLabelText(TEAM_TEXT.password)).toHaveValue("");
    expect(screen.getByLabelText(TEAM_TEXT.role)).toHaveValue("worker");
    // The failed reload is a background error beside the success, and the list keeps its content.
    await waitFor(() => expect(shell.reportBackground).toHaveBeenCalled());
    expect(shell.notices.error).toContain("База занята");
    expect(shell.notices.success).toBe(TEAM_TEXT.created);
    expect(screen.getByText("owner@shop.test")).toBeInTheDocument();
  });

  it("a refused creation keeps the form's values and reports the service's text", async () => {
    server.use(...teamService("owner"));
    server.use(
      http.post(`${BASE}/members`, () => json({ error: "email_taken", message: "Email уже используется" }, 409)),
    );
    const { user, shell, props } = renderTeam("owner");
    await screen.findByText("owner@shop.test");
    await fillForm(user);
    await user.click(screen.getByRole("button", { name: TEAM_TEXT.create }));
    await waitFor(() => expect(shell.notices.error).toContain("Email уже используется"));
    expect(shell.notices.success).toBe("");
    expect(props.onRevision).not.toHaveBeenCalled();
    expect(screen.getByLabelText(TEAM_TEXT.email)).toHaveValue("new@shop.test");
    expect(screen.getByLabelText(TEAM_TEXT.password)).toHaveValue("twelve chars!");
  });

  it("a password shorter than 12 characters is not sent", async () => {
    const posted = vi.fn();
    server.use(...teamService("owner"));
    server.use(http.post(`${BASE}/members`, () => (posted(), json({}, 201))));
    const { user, shell } = renderTeam("owner");
    await user.type(screen.getByLabelText(TEAM_TEXT.email), "new@shop.test");
    await user.type(screen.getByLabelText(TEAM_TEXT.password), "short");
    await user.click(screen.getByRole("button", { name: TEAM_TEXT.create }));
    expect(shell.runBusy).not.toHaveBeenCalled();
    expect(posted).not.toHaveBeenCalled();
  });

  it("removing and restoring change the lists and report their texts", async () => {
    let removed = false;
    const worker = { id: "u-worker", email: "worker@shop.test", role: "worker" };
    const owner = { id: "u-owner", email: "owner@shop.test", role: "owner" };
    server.use(...teamService("owner"));
    server.use(
      http.get(`${BASE}/members`, () => json(removed ? [owner] : [owner, worker])),
      http.get(`${BASE}/members/removed`, () => json(removed ? [worker] : [])),
      http.delete(`${BASE}/members/:id`, ({ params }) => {
        removed = params.id === "u-worker";
        return json({ ok: true });
      }),
      http.post(`${BASE}/members/:id/restore`, () => {
        removed = false;
        return json({ ok: true });
      }),
    );
    const { user, shell } = renderTeam("owner");
    expect(await screen.findByText(TEAM_TEXT.noRemoved)).toBeInTheDocument();
    await user.click(await screen.findByRole("button", { name: "Удалить worker@shop.test" }));
    await waitFor(() => expect(shell.notices.success).toBe(TEAM_TEXT.removed));
    expect(await screen.findByRole("button", { name: "Восстановить worker@shop.test" })).toBeInTheDocument();
    expect(screen.getByText("Участников: 1")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Восстановить worker@shop.test" }));
    await waitFor(() => expect(shell.notices.success).toBe(TEAM_TEXT.restored));
    expect(await screen.findByText(TEAM_TEXT.noRemoved)).toBeInTheDocument();
    expect(screen.getByText("Участников: 2")).toBeInTheDocument();
  });
});

describe("what the section shows before and after its lists are in", () => {
  it("a count and «Нет сотрудников для восстановления.» only from loaded lists; loading and failure say so", async () => {
    const gate = deferred();
    let fail = false;
    server.use(
      http.get(`${BASE}/members`, async () => {
        await gate.promise;
        return fail ? json({ error: "down", message: "Список недоступен" }, 503) : json([{ id: "u-owner", email: "owner@shop.test", role: "owner" }]);
      }),
      http.get(`${BASE}/members/removed`, async () => {
        await gate.promise;
        return fail ? json({ error: "down", message: "Список недоступен" }, 503) : json([]);
      }),
      http.get(`${BASE}/members/workload`, () => json({ items: [] })),
    );
    const { props, shell } = renderTeam("owner");
    expect(await screen.findByText(TEAM_TEXT.membersLoading)).toBeInTheDocument();
    expect(screen.getByText(TEAM_TEXT.removedLoading)).toBeInTheDocument();
    expect(screen.queryByText(/^Участников:/)).not.toBeInTheDocument();
    expect(screen.queryByText(TEAM_TEXT.noRemoved)).not.toBeInTheDocument();
    gate.resolve();
    expect(await screen.findByText("Участников: 1")).toBeInTheDocument();
    expect(screen.getByText(TEAM_TEXT.noRemoved)).toBeInTheDocument();

    // A failed reload keeps what was loaded and reports the failure.
    fail = true;
    props.onRevision();
    await waitFor(() => expect(shell.notices.error).toContain("Список недоступен"));
    expect(screen.getByText("Участников: 1")).toBeInTheDocument();
  });

  it("a failed first load never reads as an empty team", async () => {
    server.use(
      http.get(`${BASE}/members`, () => json({ error: "down", message: "Список недоступен" }, 503)),
      http.get(`${BASE}/members/removed`, () => json({ error: "down", message: "Список недоступен" }, 503)),
      http.get(`${BASE}/members/workload`, () => json({ items: [] })),
    );
    renderTeam("owner");
    expect(await screen.findByText(TEAM_TEXT.membersFailed)).toBeInTheDocument();
    expect(screen.getByText(TEAM_TEXT.removedFailed)).toBeInTheDocument();
    expect(screen.queryByText("Участников: 0")).not.toBeInTheDocument();
    expect(screen.queryByText(TEAM_TEXT.noRemoved)).not.toBeInTheDocument();
  });
});

describe("the new-member form", () => {
  it("keeps what was typed when the section is left and shown again in the same session, not in the next", async () => {
    server.use(...teamService("owner"));
    const shell = shellDouble();
    const first = renderTeam("owner", shell);
    await first.user.type(await screen.findByLabelText(TEAM_TEXT.email), "new@shop.test");
    cleanup();
    renderTeam("owner", shell);
    expect(await screen.findByLabelText(TEAM_TEXT.email)).toHaveValue("new@shop.test");
    cleanup();
    renderTeam("owner", shellDouble(signedInRequest("token-next")));
    expect(await screen.findByLabelText(TEAM_TEXT.email)).toHaveValue("");
  });

  it("says why an address the browser accepts is refused, and sends nothing", async () => {
    server.use(...teamService("owner"));
    let created = 0;
    server.use(http.post(`${BASE}/members`, () => ((created += 1), json({ ok: true }, 201))));
    const { user } = renderTeam("owner");
    await user.type(await screen.findByLabelText(TEAM_TEXT.email), "new@shop");
    await user.type(screen.getByLabelText(TEAM_TEXT.password), "long enough pass");
    await user.click(screen.getByRole("button", { name: TEAM_TEXT.create }));
    expect(await screen.findByRole("alert")).toHaveTextContent(TEAM_TEXT.badEmail);
    expect(created).toBe(0);
  });
});
