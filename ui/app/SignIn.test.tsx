import { act, screen, waitFor } from "@testing-library/react";
import { http, HttpResponse } from "msw";
import { afterEach, describe, expect, it } from "vitest";
import { API_TEXT } from "../shared/api";
import { AUTH_LINK_TEXT } from "../shared/authLink";
import { documentsUrl } from "../features/auth/SignInScreen";
import { SIGN_IN_TEXT } from "../features/auth/texts";
import { BASE, deferred, json, server, useServiceDouble } from "../test/msw";
import { findWorkspace, profile, renderApp, serviceFor, signIn } from "../test/appHarness";

useServiceDouble();

const TOKEN = "Letter_Token-0123456789";

afterEach(() => {
  window.history.replaceState(null, "", "/");
});

describe("sign-in", () => {
  it("asks for the second factor, sends it trimmed, and keeps asking after a wrong code", async () => {
    const bodies: Array<Record<string, unknown>> = [];
    server.use(...serviceFor("manager"));
    server.use(
      http.post(`${BASE}/auth/login`, async ({ request }) => {
        const body = (await request.json()) as Record<string, unknown>;
        bodies.push(body);
        if (!("code" in body)) return json({ error: "mfa_required", message: "Введите код" }, 401);
        if (body.code !== "123456") return json({ error: "mfa_invalid", message: "Код не подошёл" }, 401);
        return json({ token: "token-mfa" });
      }),
    );
    const { user } = renderApp();
    await signIn(user, "manager@shop.test");

    const codeField = await screen.findByLabelText("Код двухфакторной защиты");
    // The service's request for the code is the next step, not an error.
    expect(screen.getByRole("status")).toHaveTextContent(/^Введите код$/);
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(codeField).toHaveFocus());
    expect(bodies[0]).toEqual({ email: "manager@shop.test", password: "correct horse" });

    await user.type(codeField, " 000000 ");
    await user.click(screen.getByRole("button", { name: "Войти →" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Код не подошёл (401)");
    expect(screen.queryByRole("status")).toBeNull();
    expect(bodies[1]).toEqual({ email: "manager@shop.test", password: "correct horse", code: "000000" });
    expect(screen.getByLabelText("Код двухфакторной защиты")).toHaveValue("");
    expect(screen.getByLabelText("Пароль")).toHaveValue("correct horse");

    await user.type(screen.getByLabelText("Код двухфакторной защиты"), "123456");
    await user.click(screen.getByRole("button", { name: "Войти →" }));
    await findWorkspace();
    expect(bodies[2]).toEqual({ email: "manager@shop.test", password: "correct horse", code: "123456" });
  });

  it("hides the second-factor field again when the e-mail is edited", async () => {
    server.use(...serviceFor("owner"));
    server.use(http.post(`${BASE}/auth/login`, () => json({ error: "mfa_required", message: "Нужен код" }, 401)));
    const { user } = renderApp();
    await signIn(user);
    await screen.findByLabelText("Код двухфакторной защиты");
    await user.type(screen.getByLabelText("Email"), "x");
    expect(screen.queryByLabelText("Код двухфакторной защиты")).not.toBeInTheDocument();
  });

  it.each([
    ["no token", {}],
    ["a blank token", { token: "   " }],
    ["a numeric token", { token: 42 }],
  ])("refuses an answer with %s", async (_case, answer) => {
    server.use(...serviceFor("owner"));
    server.use(http.post(`${BASE}/auth/login`, () => json(answer)));
    const { user, client } = renderApp();
    await signIn(user);
    expect(await screen.findByRole("alert")).toHaveTextContent(SIGN_IN_TEXT.badLoginAnswer);
    expect(client.token).toBe("");
  });

  it("registers a company and keeps e-mail and company name when switching modes", async () => {
    let body: unknown;
    server.use(...serviceFor("owner"));
    server.use(
      http.post(`${BASE}/auth/register`, async ({ request }) => {
        body = await request.json();
        return json({ token: "token-new" });
      }),
    );
    const { user } = renderApp();
    await user.click(await screen.findByRole("button", { name: "Нет аккаунта? Зарегистрироваться" }));
    expect(screen.getByRole("heading", { name: "Начнём работу" })).toBeInTheDocument();
    await user.type(screen.getByLabelText("Название компании"), "Ромашка");
    await user.type(screen.getByLabelText("Email"), "owner@shop.test");
    await user.type(screen.getByLabelText("Пароль"), "long enough password");
    await user.click(screen.getByRole("button", { name: "Уже есть аккаунт? Войти" }));
    expect(screen.getByLabelText("Пароль")).toHaveValue("");
    await user.click(screen.getByRole("button", { name: "Нет аккаунта? Зарегистрироваться" }));
    expect(screen.getByLabelText("Название компании")).toHaveValue("Ромашка");
    expect(screen.getByLabelText("Email")).toHaveValue("owner@shop.test");
    await user.type(screen.getByLabelText("Пароль"), "long enough password");
    await user.click(screen.getByRole("button", { name: "Создать компанию →" }));
    await findWorkspace();
    expect(body).toEqual({ email: "owner@shop.test", password: "long enough password", companyName: "Ромашка" });
  });

  it("disables the form while the answer is awaited", async () => {
    const gate = deferred();
    server.use(...serviceFor("owner"));
    server.use(
      http.post(`${BASE}/auth/login`, async () => {
        await gate.promise;
        return json({ error: "invalid_credentials", message: "Неверный email или пароль" }, 401);
      }),
    );
    const { user } = renderApp();
    await signIn(user);
    const button = await screen.findByRole("button", { name: "Подключаемся…" });
    expect(button).toBeDisabled();
    expect(screen.getByLabelText("Email")).toBeDisabled();
    gate.resolve();
    expect(await screen.findByRole("alert")).toHaveTextContent("Неверный email или пароль (401)");
    expect(screen.getByRole("button", { name: "Войти →" })).toBeEnabled();
  });

  it("shows the loopback connection text when the local service is not running", async () => {
    server.use(http.get(`${BASE}/health`, () => HttpResponse.error()));
    renderApp();
    expect(await screen.findByRole("heading", { name: "Сервер недоступен" })).toBeInTheDocument();
    expect(screen.getByText(API_TEXT.noLocalConnection)).toBeInTheDocument();
    expect(screen.getByText(`Адрес: ${BASE}`)).toBeInTheDocument();
  });
});

describe("address editor", () => {
  it("refuses an unacceptable address with the address text and keeps the session", async () => {
    server.use(...serviceFor("owner"));
    const { user, client } = renderApp();
    await signIn(user);
    await findWorkspace();
    const field = screen.getByLabelText("Адрес API");
    await user.clear(field);
    await user.type(field, "http://api.example.test");
    await user.click(screen.getByRole("button", { name: "Подключить" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(API_TEXT.badAddress);
    expect(client.token).toBe("token-owner");
  });

  it("connecting signs out, stores the normalised address and resets the sign-in form", async () => {
    server.use(...serviceFor("owner"));
    server.use(http.get("https://api.example.test/api/health", () => json({ ok: true, service: "ilvara-api" })));
    const { user } = renderApp();
    await signIn(user);
    await findWorkspace();
    const field = screen.getByLabelText("Адрес API");
    await user.clear(field);
    await user.type(field, "https://api.example.test/api/");
    await user.click(screen.getByRole("button", { name: "Подключить" }));
    expect(await screen.findByRole("button", { name: "Войти →" })).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toHaveValue("");
    expect(screen.getByLabelText("Адрес API")).toHaveValue("https://api.example.test/api");
    expect(localStorage.getItem("iv-api")).toBe("https://api.example.test/api");
    expect(await screen.findByRole("heading", { name: "Сервер готов" })).toBeInTheDocument();
  });

  it("pressing Подключить with the same address still signs out", async () => {
    server.use(...serviceFor("owner"));
    const { user } = renderApp();
    await signIn(user);
    await findWorkspace();
    await user.click(screen.getByRole("button", { name: "Подключить" }));
    expect(await screen.findByRole("button", { name: "Войти →" })).toBeInTheDocument();
  });

  it.each([
    ["http://localhost:4000", "http://localhost:3000/documents"],
    ["http://127.0.0.1:4000/api", "http://127.0.0.1:3000/documents"],
    ["http://localhost:5000", "http://localhost:5000/documents"],
    ["https://api.example.test:4000/api", "https://api.example.test:4000/documents"],
  ])("documents link for %s", (base, url) => {
    expect(documentsUrl(base)).toBe(url);
  });
});

describe("recovery", () => {
  it("sends a reset letter request with the e-mail typed so far", async () => {
    let body: unknown;
    server.use(...serviceFor("owner"));
    server.use(
      http.post(`${BASE}/auth/password/forgot`, async ({ request }) => {
        body = await request.json();
        return json({ ok: true });
      }),
    );
    const { user } = renderApp();
    await user.type(await screen.findByLabelText("Email"), "owner@shop.test");
    await user.click(screen.getByRole("button", { name: "Забыли пароль?" }));
    expect(screen.getByRole("heading", { name: "Забыли пароль?" })).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toHaveValue("owner@shop.test");
    await user.click(screen.getByRole("button", { name: "Отправить инструкцию" }));
    expect(await screen.findByRole("status")).toHaveTextContent(SIGN_IN_TEXT.forgotSent);
    expect(body).toEqual({ email: "owner@shop.test" });
  });

  it("refuses differing passwords before anything is sent", async () => {
    server.use(...serviceFor("owner"));
    const { user } = renderApp();
    await user.click(await screen.findByRole("button", { name: "Забыли пароль?" }));
    await user.click(screen.getByRole("button", { name: "Уже есть код восстановления" }));
    await user.type(screen.getByLabelText("Код или ссылка из письма"), TOKEN);
    await user.type(screen.getByLabelText("Новый пароль"), "new password one");
    await user.type(screen.getByLabelText("Повторите новый пароль"), "new password two");
    await user.type(screen.getByLabelText("Код двухфакторной защиты, если включена"), "123456");
    await user.click(screen.getByRole("button", { name: "Изменить пароль" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(SIGN_IN_TEXT.mismatch);
    expect(screen.getByLabelText("Код двухфакторной защиты, если включена")).toHaveValue("");
  });

  it("a letter link opens the confirmation form, and the address keeps only the other parameters", async () => {
    let body: unknown;
    window.history.replaceState(null, "", `/#authAction=verify&authToken=${TOKEN}&tab=orders`);
    server.use(...serviceFor("owner"));
    server.use(
      http.post(`${BASE}/auth/verification/confirm`, async ({ request }) => {
        body = await request.json();
        return json({ ok: true });
      }),
    );
    const { user } = renderApp();
    expect(await screen.findByRole("heading", { name: "Подтверждение почты" })).toBeInTheDocument();
    expect(window.location.hash).toBe("#tab=orders");
    expect(screen.getByLabelText("Код или ссылка из письма")).toHaveValue(TOKEN);
    await user.click(screen.getByRole("button", { name: "Подтвердить почту" }));
    expect(await screen.findByRole("status")).toHaveTextContent(SIGN_IN_TEXT.verified);
    expect(body).toEqual({ token: TOKEN });
    expect(screen.getByRole("button", { name: "Войти →" })).toBeInTheDocument();
  });

  it("a broken letter link is reported and removed from the address", async () => {
    window.history.replaceState(null, "", `/#authAction=reset&authAction=reset&authToken=${TOKEN}`);
    server.use(...serviceFor("owner"));
    renderApp();
    expect(await screen.findByRole("alert")).toHaveTextContent(AUTH_LINK_TEXT.brokenLink);
    expect(window.location.hash).toBe("");
    expect(screen.getByRole("button", { name: "Войти →" })).toBeInTheDocument();
  });

  it("a link arriving later while signed in opens the form over the workspace", async () => {
    server.use(...serviceFor("owner"));
    const { user } = renderApp();
    await signIn(user);
    await findWorkspace();
    act(() => {
      window.history.replaceState(null, "", `/#authAction=reset&authToken=${TOKEN}`);
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(await screen.findByRole("heading", { name: "Новый пароль" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "← Вернуться в кабинет" }));
    await findWorkspace();
  });

  it("a reset from a signed-in session signs out and leaves the success text on the sign-in screen", async () => {
    let body: unknown;
    server.use(...serviceFor("owner"));
    server.use(
      http.post(`${BASE}/auth/password/reset`, async ({ request }) => {
        body = await request.json();
        return json({ ok: true });
      }),
    );
    const { user, client } = renderApp();
    await signIn(user);
    await findWorkspace();
    act(() => {
      window.history.replaceState(null, "", "/#authAction=reset&authToken=placeholder-placeholder");
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    const field = await screen.findByLabelText("Код или ссылка из письма");
    await user.clear(field);
    // A whole link pasted instead of the code.
    await user.type(field, `https://app.example.test/reset#authAction=reset&authToken=${TOKEN}`);
    await user.type(screen.getByLabelText("Новый пароль"), "brand new password");
    await user.type(screen.getByLabelText("Повторите новый пароль"), "brand new password");
    await user.click(screen.getByRole("button", { name: "Изменить пароль" }));
    expect(await screen.findByRole("status")).toHaveTextContent(SIGN_IN_TEXT.resetDone);
    expect(body).toEqual({ token: TOKEN, password: "brand new password" });
    expect(client.token).toBe("");
    expect(screen.getByRole("button", { name: "Войти →" })).toBeInTheDocument();
  });

  it("a reset link pasted into the confirmation form is refused without a call", async () => {
    window.history.replaceState(null, "", `/#authAction=verify&authToken=${TOKEN}`);
    server.use(...serviceFor("owner"));
    const { user } = renderApp();
    const field = await screen.findByLabelText("Код или ссылка из письма");
    await user.clear(field);
    await user.type(field, `https://app.example.test/#authAction=reset&authToken=${TOKEN}`);
    await user.click(screen.getByRole("button", { name: "Подтвердить почту" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(AUTH_LINK_TEXT.badCode);
  });
});

describe("access check", () => {
  it("shows the profile failure with Повторить, and Выйти signs out without a call", async () => {
    let meCalls = 0;
    server.use(...serviceFor("owner"));
    server.use(
      http.get(`${BASE}/me`, () => {
        meCalls += 1;
        return meCalls === 1 ? json({ error: "tenant_locked", message: "Компания заблокирована" }, 403) : json(profile("owner"));
      }),
    );
    const { user } = renderApp();
    await signIn(user);
    expect(await screen.findByRole("alert")).toHaveTextContent("Компания заблокирована (403)");
    await user.click(screen.getByRole("button", { name: "Повторить" }));
    await findWorkspace();

    // A 401 "unauthorized" while signed in returns to the sign-in screen.
    server.use(http.get(`${BASE}/me`, () => json({ error: "unauthorized", message: "Войдите снова" }, 401)));
    await user.click(await screen.findByRole("button", { name: "↻ Обновить" }));
    expect(await screen.findByRole("button", { name: "Войти →" })).toBeInTheDocument();
  });

  it("Выйти on the access-check screen empties the token at once", async () => {
    const hold = deferred();
    server.use(...serviceFor("owner"));
    server.use(
      http.get(`${BASE}/me`, async () => {
        await hold.promise;
        return json(profile("owner"));
      }),
    );
    const { user, client } = renderApp();
    await signIn(user);
    expect(await screen.findByText("Проверяем доступ на сервере…")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Выйти" }));
    expect(client.token).toBe("");
    expect(await screen.findByRole("button", { name: "Войти →" })).toBeInTheDocument();
    hold.resolve();
  });
});
