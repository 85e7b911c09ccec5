import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http } from "msw";
import { describe, expect, it } from "vitest";
import type { ServiceRequest } from "../../../shared/api";
import { BASE, deferred, json, server, useServiceDouble } from "../../../test/msw";
import { signedInRequest } from "../../../test/shellDouble";
import { adminData, adminService, RELEASE } from "../test/adminService";
import { ReleasesView } from "./ReleasesView";

useServiceDouble();

function renderReleases(request: ServiceRequest = signedInRequest()) {
  const view = render(<ReleasesView request={request} />);
  return { user: userEvent.setup({ delay: null }), ...view };
}

const idle = () => waitFor(() => expect(screen.getByRole("button", { name: "Обновить данные версий" })).toBeEnabled());
const registryRows = () => within(screen.getByRole("table")).getAllByRole("row").slice(1);

async function checkAndRegister(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Проверить и зарегистрировать" }));
  expect(screen.getByText("Повторно проверить версию 0.2.0 и сохранить результат в реестре?")).toBeInTheDocument();
  await user.click(screen.getByRole("button", { name: "Подтвердить проверку" }));
}

describe("releases", () => {
  it("shows the verified installer, registers it once and then checks it again", async () => {
    const calls = adminService();
    const { user } = renderReleases();
    expect(await screen.findByText("Подпись и файл проверены")).toBeInTheDocument();
    expect(screen.getByText("Проверено 14.12.2026, 06:07:08.")).toBeInTheDocument();
    expect(screen.getByText("12 345 678 байт")).toBeInTheDocument();
    expect(screen.getByText(RELEASE.sha256).tagName).toBe("CODE");
    expect(screen.getByText("В реестре пока нет версий. Проверенный установщик можно зарегистрировать ниже.")).toBeInTheDocument();

    await checkAndRegister(user);
    expect(await screen.findByRole("status")).toHaveTextContent("Версия 0.2.0 проверена и добавлена в реестр.");
    await idle();
    expect(registryRows().map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent))).toEqual([
      ["0.2.0", RELEASE.filename, "12\u00a0345\u00a0678", RELEASE.sha256, RELEASE.publicKeyFingerprint, "14.12.2026, 07:00:00", "14.12.2026, 07:00:00"],
    ]);

    await checkAndRegister(user);
    expect(await screen.findByText("Версия 0.2.0 повторно проверена. Запись реестра обновлена.")).toBeInTheDocument();
    await idle();
    const [cells] = registryRows().map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent));
    expect(cells.slice(-2)).toEqual(["14.12.2026, 07:00:00", "14.12.2026, 07:00:01"]);
    expect(calls).toEqual([
      "GET releases",
      `VERIFY 0.2.0 ${RELEASE.sha256}`,
      "GET releases",
      `VERIFY 0.2.0 ${RELEASE.sha256}`,
      "GET releases",
    ]);

    // "Обновить данные версий" clears the status line.
    await user.click(screen.getByRole("button", { name: "Обновить данные версий" }));
    await idle();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  it.each([
    ["verified without details", { status: "verified", message: "Нет файла.", checkedAt: "2026-12-14T06:07:08Z" }, "Установщик недоступен"],
    ["invalid", { status: "invalid", message: "Подпись не совпала.", checkedAt: "2026-12-14T06:07:08Z", release: RELEASE }, "Установщик не прошёл проверку"],
  ])("an installer %s shows no details and cannot be registered", async (_what, current, line) => {
    const data = adminData();
    data.current = current;
    adminService(data);
    renderReleases();
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(screen.getByText(current.message)).toBeInTheDocument();
    expect(screen.queryByText("Версия", { selector: "dt" })).not.toBeInTheDocument();
    await idle();
    expect(screen.getByRole("button", { name: "Проверить и зарегистрировать" })).toBeDisabled();
  });

  it("a failed load shows the service's message and no data", async () => {
    server.use(http.get(`${BASE}/admin/releases`, () => json({ error: "forbidden", message: "Доступ запрещён." }, 403)));
    renderReleases();
    expect(await screen.findByRole("alert")).toHaveTextContent("Доступ запрещён. (403)");
    expect(screen.queryByText("Текущий установщик на сервере")).not.toBeInTheDocument();
  });

  it("a refused check forgets the data, shows its message, and the data can be fetched again", async () => {
    adminService();
    server.use(
      http.post(`${BASE}/admin/releases/verify`, () =>
        json({ error: "release_conflict", message: "Версия уже зарегистрирована с другой суммой." }, 409),
      ),
    );
    const { user } = renderReleases();
    await screen.findByText("Подпись и файл проверены");
    await checkAndRegister(user);
    expect(await screen.findByRole("alert")).toHaveTextContent("Версия уже зарегистрирована с другой суммой. (409)");
    expect(screen.queryByText("Текущий установщик на сервере")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Обновить данные версий" }));
    expect(await screen.findByText("Подпись и файл проверены")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("drops a load of an earlier session", async () => {
    const late = deferred();
    const data = adminData();
    server.use(
      http.get(`${BASE}/admin/releases`, async ({ request }) => {
        if (request.headers.get("Authorization") === "Bearer token-first") {
          await late.promise;
          return json({ current: { ...data.current, message: "Старая сессия." }, items: [] });
        }
        return json({ current: { ...data.current, message: "Новая сессия." }, items: [] });
      }),
    );
    const { rerender } = renderReleases(signedInRequest("token-first"));
    rerender(<ReleasesView request={signedInRequest("token-second")} />);
    expect(await screen.findByText("Новая сессия.")).toBeInTheDocument();
    late.resolve();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("Старая сессия.")).not.toBeInTheDocument();
    expect(screen.getByText("Новая сессия.")).toBeInTheDocument();
  });
});
