import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BASE, deferred, json, server, useServiceDouble } from "../../test/msw";
import { signedInRequest } from "../../test/shellDouble";
import AccountSecurityPanel from "./AccountSecurityPanel";
import { SECURITY_TEXT as T } from "./texts";

useServiceDouble();
afterEach(() => vi.useRealTimers());

const CODES = ["aaaa-1111", "bbbb-2222", "cccc-3333"];
const LETTER_TOKEN = "Abcdefghijklmnop_-12";

/** The account routes of one user, with what each call carried. */
function accountService(initial: Partial<Record<string, unknown>> = {}) {
  const state = {
    email: "owner@shop.test",
    emailVerified: false,
    emailVerificationRequired: true,
    mailDelivery: "local",
    mfaEnabled: false,
    adminMfaRequired: false,
    recoveryCodesRemaining: 0,
    ...initial,
  };
  const calls: { path: string; token: string | null; body?: Record<string, unknown> }[] = [];
  let issued = 0;
  const bearer = (request: Request) => request.headers.get("Authorization")?.replace("Bearer ", "") ?? null;
  const post = (path: string, answer: (body: Record<string, unknown>) => Response) =>
    http.post(`${BASE}${path}`, async ({ request }) => {
      const body = (await request.json()) as Record<string, unknown>;
      calls.push({ path, token: bearer(request), body });
      return answer(body);
    });
  const newToken = () => `token-${++issued}`;
  server.use(
    http.get(`${BASE}/auth/security`, ({ request }) => {
      calls.push({ path: "/auth/security", token: bearer(request) });
      return json(state);
    }),
    post("/auth/verification/request", () => json({ ok: true })),
    post("/auth/verification/confirm", () => {
      state.emailVerified = true;
      return json({ ok: true });
    }),
    post("/auth/password/change", (body) =>
      body.currentPassword === "wrong-password"
        ? json({ error: "invalid_credentials", message: "Неверный пароль" }, 400)
        : json({ token: newToken() }),
    ),
    post("/auth/mfa/setup", () => json({ secret: "JBSWY3DPEHPK3PXP", otpauthUrl: "otpauth://totp/x" })),
    post("/auth/mfa/enable", (body) => {
      if (body.code !== "123456") return json({ error: "invalid_code", message: "Неверный код" }, 400);
      state.mfaEnabled = true;
      state.recoveryCodesRemaining = CODES.length;
      return json({ recoveryCodes: CODES, token: newToken() });
    }),
    post("/auth/mfa/disable", () => {
      state.mfaEnabled = false;
      state.recoveryCodesRemaining = 0;
      return json({ token: newToken() });
    }),
  );
  return { state, calls, posts: (path: string) => calls.filter((c) => c.path === path) };
}

/** The panel under a shell that adopts every new token by handing over a new request. */
function renderPanel() {
  let request = signedInRequest("token-0");
  const adopted: string[] = [];
  const onLeaveGuard = vi.fn();
  const onSessionChanged = vi.fn((token: string) => {
    adopted.push(token);
    request = signedInRequest(token);
    view.rerender(<AccountSecurityPanel request={request} onSessionChanged={onSessionChanged} onLeaveGuard={onLeaveGuard} />);
  });
  const view = render(<AccountSecurityPanel request={request} onSessionChanged={onSessionChanged} onLeaveGuard={onLeaveGuard} />);
  return { user: userEvent.setup({ delay: null }), adopted, onLeaveGuard };
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;

describe("two-factor sign-in", () => {
  it("set-up, enabling with a trimmed code, and the codes kept across the new session until hidden", async () => {
    const service = accountService({ emailVerified: true });
    const { user, adopted, onLeaveGuard } = renderPanel();
    await user.type(await screen.findByLabelText(T.confirmWithPassword), "current-password-1");
    await user.click(screen.getByRole("button", { name: T.startSetup }));
    expect(((await screen.findByLabelText(T.setupKey)) as HTMLInputElement).value).toBe("JBSWY3DPEHPK3PXP");
    expect(screen.getByText(T.setupHow("owner@shop.test"))).toBeInTheDocument();
    expect(service.posts("/auth/mfa/setup")[0].body).toEqual({ password: "current-password-1" });

    // A wrong code leaves the set-up pending and empties the field.
    await user.type(field(T.sixDigits), "000000");
    await user.click(screen.getByRole("button", { name: T.enable }));
    expect(await screen.findByText("Неверный код (400)")).toBeInTheDocument();
    expect(field(T.sixDigits).value).toBe("");
    expect(field(T.setupKey).value).toBe("JBSWY3DPEHPK3PXP");

    await user.type(field(T.sixDigits), "123456");
    await user.click(screen.getByRole("button", { name: T.enable }));
    expect(await screen.findByText(T.enabled)).toBeInTheDocument();
    expect(adopted).toEqual(["token-1"]);
    // The state is reloaded with the new session; the codes are still there.
    await waitFor(() => expect(service.calls.at(-1)).toEqual({ path: "/auth/security", token: "token-1" }));
    for (const code of CODES) expect(screen.getByText(code)).toBeInTheDocument();
    expect(screen.getByText(T.remaining(3))).toBeInTheDocument();
    expect(screen.queryByLabelText(T.setupKey)).not.toBeInTheDocument();
    // Shown once: until they are hidden, leaving the section asks first.
    expect(onLeaveGuard).toHaveBeenLastCalledWith(T.leaveWithCodes);

    // Saved as a text file: one code a line.
    const saved: Blob[] = [];
    const createObjectURL = vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => (saved.push(blob as Blob), "blob:codes"));
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    await user.click(screen.getByRole("button", { name: T.saveCodes }));
    expect(await saved[0].text()).toBe(`${T.codesFileHeading("owner@shop.test")}\r\n\r\n${CODES.join("\r\n")}\r\n`);
    createObjectURL.mockRestore();
    revoke.mockRestore();
    expect(screen.getByText(CODES[0])).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: T.hideCodes }));
    expect(screen.queryByText(CODES[0])).not.toBeInTheDocument();
    expect(screen.getByText(T.codesHidden)).toBeInTheDocument();
    expect(onLeaveGuard).toHaveBeenLastCalledWith(null);

    // Disabling: password and code (trimmed) sent, the new session adopted.
    await user.click(screen.getByText(T.disableTitle));
    const forms = screen.getAllByLabelText(T.currentPassword);
    await user.type(forms[forms.length - 1], "current-password-1");
    const codeFields = screen.getAllByLabelText(T.appOrRecoveryCode);
    await user.type(codeFields[codeFields.length - 1], "  aaaa-1111 ");
    await user.click(screen.getByRole("button", { name: T.disable }));
    expect(await screen.findByText(T.disabled)).toBeInTheDocument();
    expect(service.posts("/auth/mfa/disable")[0].body).toEqual({ password: "current-password-1", code: "aaaa-1111" });
    expect(adopted).toEqual(["token-1", "token-2"]);
    expect(screen.getByText(T.mfaOff)).toBeInTheDocument();
  });

  it("the key is forgotten after ten minutes; a cancelled set-up stops its timer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    accountService({ emailVerified: true });
    const { user } = renderPanel();
    const start = async () => {
      await user.type(await screen.findByLabelText(T.confirmWithPassword), "current-password-1");
      await user.click(screen.getByRole("button", { name: T.startSetup }));
      await screen.findByLabelText(T.setupKey);
    };
    await start();
    act(() => vi.advanceTimersByTime(599_000));
    expect(screen.getByLabelText(T.setupKey)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.queryByLabelText(T.setupKey)).not.toBeInTheDocument();
    expect(screen.getByText(T.setupExpired)).toBeInTheDocument();

    await start();
    await user.click(screen.getByRole("button", { name: T.cancelSetup }));
    expect(screen.getByText(T.setupCancelled)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(700_000));
    expect(screen.queryByText(T.setupExpired)).not.toBeInTheDocument();
  });

  it("an administrator cannot switch it off, and still sees the remaining codes", async () => {
    accountService({ emailVerified: true, mfaEnabled: true, adminMfaRequired: true, recoveryCodesRemaining: 7 });
    renderPanel();
    expect(await screen.findByText(T.adminRequired)).toBeInTheDocument();
    expect(screen.getByText(T.remaining(7))).toBeInTheDocument();
    expect(screen.queryByText(T.disableTitle)).not.toBeInTheDocument();
  });
});

describe("password change", () => {
  it.each([
    // mfa on, current, new, repeat, code, what is sent (null: nothing), the text shown
    [false, "current-password-1", "new-password-12", "new-password-12", "", { currentPassword: "current-password-1", password: "new-password-12" }, T.passwordChanged],
    [true, "current-password-1", "new-password-12", "new-password-12", " 654321 ", { currentPassword: "current-password-1", password: "new-password-12", code: "654321" }, T.passwordChanged],
    [false, "current-password-1", "new-password-12", "new-password-13", "", null, T.passwordsDiffer],
    [false, "wrong-password", "new-password-12", "new-password-12", "", { currentPassword: "wrong-password", password: "new-password-12" }, "Неверный пароль (400)"],
  ] as const)("mfa %s, %s → %s / %s", async (mfa, current, next, repeat, code, sent, text) => {
    const service = accountService({ emailVerified: true, mfaEnabled: mfa, recoveryCodesRemaining: 2 });
    const { user, adopted } = renderPanel();
    await screen.findByText(T.passwordNote);
    const currentField = screen.getAllByLabelText(T.currentPassword)[0] as HTMLInputElement;
    await user.type(currentField, current);
    await user.type(field(T.newPassword), next);
    await user.type(field(T.repeatPassword), repeat);
    if (mfa) await user.type(screen.getAllByLabelText(T.appOrRecoveryCode)[0], code);
    await user.click(screen.getByRole("button", { name: T.changePassword }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(service.posts("/auth/password/change").map((c) => c.body)).toEqual(sent ? [sent] : []);
    expect(adopted).toEqual(text === T.passwordChanged ? ["token-1"] : []);
    // Whatever the answer, nothing typed stays in the form.
    for (const input of [currentField, field(T.newPassword), field(T.repeatPassword)]) expect(input.value).toBe("");
  });

  it("a new password of 11 characters is refused by the form, 12 are accepted", async () => {
    const service = accountService({ emailVerified: true });
    const { user } = renderPanel();
    await screen.findByText(T.passwordNote);
    await user.type(screen.getAllByLabelText(T.currentPassword)[0], "current-password-1");
    await user.type(field(T.newPassword), "a".repeat(11));
    await user.type(field(T.repeatPassword), "a".repeat(11));
    await user.click(screen.getByRole("button", { name: T.changePassword }));
    expect(service.posts("/auth/password/change")).toEqual([]);
    await user.type(field(T.newPassword), "a");
    await user.type(field(T.repeatPassword), "a");
    await user.click(screen.getByRole("button", { name: T.changePassword }));
    await waitFor(() => expect(service.posts("/auth/password/change")).toHaveLength(1));
  });
});

describe("address confirmation", () => {
  it.each([
    ["a code of 15 characters", "Abcdefghijklmno", null],
    ["a link for another action", `https://app.test/#authAction=reset&authToken=${LETTER_TOKEN}`, null],
    ["the code", ` ${LETTER_TOKEN} `, LETTER_TOKEN],
    ["the whole link", `https://app.test/#authAction=verify&authToken=${LETTER_TOKEN}`, LETTER_TOKEN],
  ])("%s", async (_name, typed, token) => {
    const service = accountService();
    const { user } = renderPanel();
    await user.type(await screen.findByLabelText(T.letterCode), typed);
    await user.click(screen.getByRole("button", { name: T.confirmAddress }));
    if (token === null) {
      expect(await screen.findByText("Вставьте код из письма или полную ссылку для этого действия.")).toBeInTheDocument();
      expect(service.posts("/auth/verification/confirm")).toEqual([]);
    } else {
      expect(await screen.findByText(T.addressConfirmed)).toBeInTheDocument();
      expect(service.posts("/auth/verification/confirm")[0].body).toEqual({ token });
      expect(await screen.findByText(T.verified)).toBeInTheDocument();
    }
  });

  it.each([
    ["local", T.letterQueuedLocal, T.mailLocal],
    ["smtp", T.letterQueued, null],
  ])("a letter with delivery %s", async (delivery, text, callout) => {
    accountService({ mailDelivery: delivery });
    const { user } = renderPanel();
    await user.click(await screen.findByRole("button", { name: T.sendLetter }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(callout === null || screen.getByText(callout) !== null).toBe(true);
  });

  it("without a mail service the letter cannot be asked for, but a code still confirms", async () => {
    accountService({ mailDelivery: "disabled", emailVerificationRequired: false });
    const { user } = renderPanel();
    expect(await screen.findByRole("button", { name: T.sendLetter })).toBeDisabled();
    expect(screen.getByText(T.mailDisabled)).toBeInTheDocument();
    expect(screen.getByText(T.verificationOffered)).toBeInTheDocument();
    await user.type(field(T.letterCode), LETTER_TOKEN);
    await user.click(screen.getByRole("button", { name: T.confirmAddress }));
    expect(await screen.findByText(T.addressConfirmed)).toBeInTheDocument();
  });
});

describe("loading", () => {
  it("a failed first load offers a retry; a load of the session before never lands", async () => {
    let fail = true;
    const slow = deferred();
    server.use(
      http.get(`${BASE}/auth/security`, async ({ request }) => {
        if (request.headers.get("Authorization") === "Bearer token-0") {
          if (fail) return json({ error: "not_ready", message: "Сервис недоступен" }, 400);
          await slow.promise;
          return json({ email: "old@shop.test" });
        }
        return json({ email: "new@shop.test", emailVerified: true });
      }),
    );
    const request = signedInRequest("token-0");
    const view = render(<AccountSecurityPanel request={request} onSessionChanged={vi.fn()} />);
    expect(await screen.findByText("Сервис недоступен (400)")).toBeInTheDocument();
    expect(screen.getByText(T.loading)).toBeInTheDocument();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: T.retry }));
    // While the retry waits, a new session arrives and answers first.
    view.rerender(<AccountSecurityPanel request={signedInRequest("token-9")} onSessionChanged={vi.fn()} />);
    expect(await screen.findByText("new@shop.test")).toBeInTheDocument();
    slow.resolve();
    await act(async () => await new Promise((r) => setTimeout(r, 50)));
    expect(screen.queryByText("old@shop.test")).not.toBeInTheDocument();
  });
});
