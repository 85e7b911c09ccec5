// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ApiConnectionError } from "../../../shared/api";
import { accessOf, cellText, hasNextPage, readRows, reasonReady, rowKey } from "./lists";
import { failuresLine, readServiceState, workerLine } from "./operations";
import { currentStatusText, readRegistration, readReleases, registrationText, verifiedRelease } from "./releases";

process.env.TZ = "UTC";

describe("list cells", () => {
  it.each([
    ["missing", undefined, "—"],
    ["null", null, "—"],
    ["true", true, "Да"],
    ["false", false, "Нет"],
    ["a number", 3, "3"],
    ["zero", 0, "0"],
    ["an empty text", "", ""],
    ["a timestamp, unformatted", "2026-12-14T06:07:08.123Z", "2026-12-14T06:07:08.123Z"],
    ["a record", { owner: 1, manager: 2 }, '{"owner":1,"manager":2}'],
    ["an array", [{ tenantId: "t1", role: "owner" }], '[{"tenantId":"t1","role":"owner"}]'],
  ])("%s", (_what, value, shown) => {
    expect(cellText(value)).toBe(shown);
  });

  it("keys rows by id, by position without one", () => {
    expect([{ id: "a" }, { id: 7 }, { name: "x" }].map(rowKey)).toEqual(["id:a", "id:7", "at:2"]);
  });

  it.each([
    [49, false],
    [50, true],
    [0, false],
  ])("a page of %i rows has a next page: %s", (count, next) => {
    expect(hasNextPage(Array.from({ length: count }, (_, id) => ({ id })))).toBe(next);
  });

  it.each([
    ["an object", { rows: [] }],
    ["an array holding a non-record", [{ id: "a" }, "b"]],
    ["an array holding an array", [[1]]],
  ])("refuses a page that is %s", (_what, answer) => {
    expect(() => readRows(answer)).toThrow(ApiConnectionError);
  });
});

describe("block and restore", () => {
  it.each([
    ["the signed-in administrator", { id: "u1", email: "a@x", currentUser: true, disabledAt: null }, "self"],
    ["an active user", { id: "u2", email: "b@x", disabledAt: null }, { id: "u2", email: "b@x", action: "suspend" }],
    ["an active user without the field", { id: "u2", email: "b@x" }, { id: "u2", email: "b@x", action: "suspend" }],
    ["a blocked user", { id: "u3", email: "c@x", disabledAt: "2026-12-01T00:00:00Z" }, { id: "u3", email: "c@x", action: "restore" }],
    ["a row without id", { email: "d@x" }, null],
  ])("%s", (_what, row, access) => {
    expect(accessOf(row)).toEqual(access);
  });

  it.each([
    ["nine characters in spaces", "   123456789   ", false],
    ["ten characters", "1234567890", true],
    ["ten characters in spaces", "  1234567890  ", true],
    ["only spaces", " ".repeat(20), false],
    ["501 characters", "x".repeat(501), false],
    ["500 characters", "x".repeat(500), true],
  ])("a reason of %s may be sent: %s", (_what, reason, ready) => {
    expect(reasonReady(reason)).toBe(ready);
  });
});

describe("service state", () => {
  const state = (worker: unknown) => ({ users: 12, openTickets: 3, worker, failures: { wb: 1, ozon: 0, notifications: 2 } });

  it.each([
    ["never run", null, "Фоновые задачи: Нет данных: worker ещё не запускался."],
    ["healthy", { stale: false, status: "ok", finishedAt: "2026-12-14T06:07:08Z" }, "Фоновые задачи: Работают. Последнее завершение: 14.12.2026, 06:07:08."],
    ["degraded", { stale: false, status: "degraded", finishedAt: null }, "Фоновые задачи: Есть ошибки. Последнее завершение: ещё не было."],
    ["running", { stale: false, status: "running" }, "Фоновые задачи: Выполняются. Последнее завершение: ещё не было."],
    ["stale wins over ok", { stale: true, status: "ok", finishedAt: "2026-12-14T06:07:08Z" }, "Фоновые задачи: Давно нет сигнала. Последнее завершение: 14.12.2026, 06:07:08."],
  ])("worker %s", (_what, worker, line) => {
    expect(workerLine(readServiceState(state(worker)).worker)).toBe(line);
  });

  it("reads the failure counts into their line", () => {
    expect(failuresLine(readServiceState(state(null)).failures)).toBe(
      "Ошибки подключений: Wildberries — 1, Ozon — 0. Неудачные или неподтверждённые уведомления — 2.",
    );
  });

  it.each([
    ["no worker member", { users: 1, openTickets: 0, failures: { wb: 0, ozon: 0, notifications: 0 } }],
    ["a count as text", { ...state(null), users: "12" }],
    ["a fractional count", { ...state(null), openTickets: 1.5 }],
    ["no failures", { users: 1, openTickets: 0, worker: null }],
    ["a worker without status", state({ stale: false })],
    ["a list", []],
  ])("refuses an answer with %s", (_what, answer) => {
    expect(() => readServiceState(answer)).toThrow(ApiConnectionError);
  });
});

describe("releases", () => {
  const release = { version: "0.2.0", filename: "ilvara-control-0.2.0", bytes: 1234567, sha256: "ab".repeat(32), publicKeyFingerprint: "RWQ1" };
  const answer = (current: Record<string, unknown>, items: unknown[] = []) => ({
    current: { message: "Проверено сервисом.", checkedAt: "2026-12-14T06:07:08Z", ...current },
    items,
  });

  it.each([
    ["verified with its release", { status: "verified", release }, "Подпись и файл проверены", true],
    ["verified without a release", { status: "verified" }, "Установщик недоступен", false],
    ["invalid", { status: "invalid", release }, "Установщик не прошёл проверку", false],
    ["missing", { status: "missing", release: null }, "Установщик недоступен", false],
  ])("current installer %s", (_what, current, line, checkable) => {
    const data = readReleases(answer(current));
    expect(currentStatusText(data.current)).toBe(line);
    expect(verifiedRelease(data.current) !== null).toBe(checkable);
  });

  it("reads the registry in the service's order", () => {
    const entry = (version: string) => ({ ...release, version, firstVerifiedAt: "2026-12-01T00:00:00Z", lastVerifiedAt: "2026-12-02T00:00:00Z" });
    expect(readReleases(answer({ status: "missing" }, [entry("0.3.0"), entry("0.2.0")])).items.map((item) => item.version)).toEqual(["0.3.0", "0.2.0"]);
  });

  it.each([
    ["no items", { current: { status: "missing", message: "", checkedAt: "x" } }],
    ["a verified release without its hash", answer({ status: "verified", release: { ...release, sha256: undefined } })],
    ["a size as text", answer({ status: "verified", release: { ...release, bytes: "1" } })],
    ["an entry without its check times", answer({ status: "missing" }, [release])],
  ])("refuses releases data with %s", (_what, value) => {
    expect(() => readReleases(value)).toThrow(ApiConnectionError);
  });

  it.each([
    [true, "Версия 0.2.0 проверена и добавлена в реестр."],
    [false, "Версия 0.2.0 повторно проверена. Запись реестра обновлена."],
  ])("registration %s", (registered, text) => {
    expect(registrationText(readRegistration({ registered, release: { version: "0.2.0" } }))).toBe(text);
  });

  it("refuses a registration without the version", () => {
    expect(() => readRegistration({ registered: true, release: {} })).toThrow(ApiConnectionError);
  });
});
