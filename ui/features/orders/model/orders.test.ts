// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { readMembers } from "../api/orders";
import {
  articleLine,
  assigneeOptions,
  canChangeStatus,
  canOpenCard,
  isDemoOrder,
  isOverdue,
  localToUtcIso,
  typedToUtcIso,
  pageCount,
  shownNumber,
  sourceLabel,
  storeLine,
  type Order,
} from "./orders";
import { exportPath, INITIAL_ORDERS_VIEW, pageDelay, pagePath, withFilter } from "./view";

const NOW = Date.parse("2026-03-05T07:04:09Z");

describe("page arithmetic", () => {
  it.each([
    [0, 1],
    [1, 1],
    [25, 1],
    [26, 2],
    [50, 2],
    [51, 3],
    [25 * 100_000 + 1, 100_000],
  ])("a total of %i gives %i pages", (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });
});

describe("overdue on the service's clock", () => {
  it.each([
    ["a deadline a minute past", { dueAt: "2026-03-05T07:03:09Z", status: "new" }, true],
    ["a deadline past, in assembly", { dueAt: "2026-03-05T01:00:00Z", status: "picking" }, true],
    ["a deadline past but packed", { dueAt: "2026-03-05T01:00:00Z", status: "packed" }, false],
    ["a deadline a minute ahead", { dueAt: "2026-03-05T07:05:09Z", status: "new" }, false],
    ["a deadline given in another zone, past", { dueAt: "2026-03-05T12:00:00+05:30", status: "new" }, true],
    ["no deadline", { status: "new" }, false],
    ["an unreadable deadline", { dueAt: "soon", status: "new" }, false],
  ])("%s", (_name, fields, overdue) => {
    expect(isOverdue({ id: "o-1", ...fields }, NOW)).toBe(overdue);
  });
});

describe("a date-and-time typed in UTC+05:30", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    ["2026-03-05T09:45", "2026-03-05T04:15:00.000Z"],
    ["2026-03-05T03:00", "2026-03-04T21:30:00.000Z"],
    ["2026-12-31T23:59:30", "2026-12-31T18:29:30.000Z"],
  ])("%s is the instant %s", (typed, instant) => {
    process.env.TZ = "Asia/Kolkata";
    expect(localToUtcIso(typed)).toBe(instant);
  });

  it.each([
    ["05.03.2026 09:45", "2026-03-05T04:15:00.000Z"],
    [" 5.3.2026, 9:45 ", "2026-03-05T04:15:00.000Z"],
    ["31.12.2026 23:59", "2026-12-31T18:29:00.000Z"],
    ["30.02.2026 09:45", null],
    ["05.03.2026 24:00", null],
    ["05.03.2026 09:60", null],
    ["05.03.2026", null],
    ["2026-03-05T09:45", null],
    ["", null],
  ])("typed as people write it, %j is %s", (typed, instant) => {
    process.env.TZ = "Asia/Kolkata";
    expect(typedToUtcIso(typed)).toBe(instant);
  });

  it.each(["", "2026-03-05", "2026-03-05T09", "2026-03-05T9:45", "2026-02-30T09:45", "09:45"])(
    "an incomplete or impossible value %j is not saved",
    (typed) => {
      expect(localToUtcIso(typed)).toBeNull();
    },
  );
});

describe("how an order reads in a row", () => {
  it.each([
    [{ id: "0123456789ab", externalId: "WB-77", article: "A-1", sku: "S", title: "T" }, "WB-77", "A-1"],
    [{ id: "0123456789ab", sku: "S-1", title: "T" }, "01234567", "S-1"],
    [{ id: "0123456789ab", title: "Кружка" }, "01234567", "Кружка"],
    [{ id: "0123456789ab" }, "01234567", "Артикул не указан"],
    // A posting of three products: the first one's article and how many more.
    [{ id: "0123456789ab", externalId: "0500-1", article: "MUG-RED", moreItems: 2 }, "0500-1", "MUG-RED +2"],
    [{ id: "0123456789ab", externalId: "0500-2", article: "BOWL", moreItems: 0 }, "0500-2", "BOWL"],
  ])("%j", (order, number, article) => {
    expect(shownNumber(order)).toBe(number);
    expect(articleLine(order)).toBe(article);
  });

  it.each([
    ["wb", "Wildberries"],
    ["wildberries", "Wildberries"],
    ["ozon", "Ozon"],
    ["csv", "CSV"],
    ["demo", "CSV"],
    [undefined, "CSV"],
  ])("source %s reads %s", (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });

  it("names the store, or its short id, and marks demonstration orders whichever way they come", () => {
    expect(storeLine({ id: "1", connectionId: "store-123456789", connectionName: "Склад Юг" })).toBe("Склад Юг");
    expect(storeLine({ id: "1", connectionId: "store-123456789" })).toBe("Магазин store-12");
    expect(storeLine({ id: "1" })).toBeNull();
    expect([{ source: "demo" }, { demo: true }, { isDemo: true }, { source: "csv" }].map((o) => isDemoOrder({ id: "1", ...o }))).toEqual([
      true,
      true,
      true,
      false,
    ]);
  });
});

describe("who may change an order", () => {
  const mine: Order = { id: "1", assigneeId: "u-me" };
  const theirs: Order = { id: "2", assigneeId: "u-other" };
  const nobodys: Order = { id: "3", assigneeId: null };
  it.each([
    ["owner", [true, true, true], [true, true, true]],
    ["manager", [true, true, true], [true, true, true]],
    ["worker", [true, false, false], [true, false, false]],
    ["viewer", [false, false, false], [true, true, true]],
  ] as const)("a %s: status of mine/theirs/nobody's, card of mine/theirs/nobody's", (role, status, card) => {
    const who = { role, userId: "u-me" };
    expect([mine, theirs, nobodys].map((order) => canChangeStatus(order, who))).toEqual(status);
    expect([mine, theirs, nobodys].map((order) => canOpenCard(order, who))).toEqual(card);
  });

  it("keeps an assignee who left the team as a disabled choice", () => {
    const members = [{ id: "u-1", email: "anna@shop.test", assignable: true }];
    expect(assigneeOptions({ id: "o", assigneeId: "u-1" }, members)).toEqual([{ id: "u-1", label: "anna@shop.test", gone: false }]);
    expect(assigneeOptions({ id: "o", assigneeId: "u-gone-4567" }, members)).toEqual([
      { id: "u-1", label: "anna@shop.test", gone: false },
      { id: "u-gone-4567", label: "Нет в команде · u-gone-4", gone: true },
    ]);
  });

  it("offers only the members the service lets take an order", () => {
    const members = readMembers([
      { id: "u-1", email: "anna@shop.test", role: "worker", assignable: true },
      { id: "u-2", email: "vera@shop.test", role: "viewer", assignable: false },
      { id: "u-3", email: "olga@shop.test", role: "viewer" },
      { id: "u-4", email: "ivan@shop.test", role: "manager" },
    ]);
    expect(assigneeOptions({ id: "o", assigneeId: null }, members).map((option) => option.label)).toEqual([
      "anna@shop.test",
      "ivan@shop.test",
    ]);
  });
});

describe("the orders view", () => {
  it.each([
    [{}, "/orders/page?scope=company&page=1&pageSize=25&sort=created_desc", 0],
    [{ search: "   " }, "/orders/page?scope=company&page=1&pageSize=25&sort=created_desc", 0],
    [
      { search: "  кружка 7 ", status: "picking", store: "s/1", sort: "due_asc", page: 3 },
      "/orders/page?scope=company&page=3&pageSize=25&sort=due_asc&status=picking&connectionId=s%2F1&q=%D0%BA%D1%80%D1%83%D0%B6%D0%BA%D0%B0%207",
      250,
    ],
  ] as const)("%j asks for %s after %i ms", (change, path, delay) => {
    const view = { ...INITIAL_ORDERS_VIEW, ...change };
    expect(pagePath(view)).toBe(path);
    expect(pageDelay(view)).toBe(delay);
  });

  it("starts at page 1 after a filter change and cuts the search at 100 characters", () => {
    const view = withFilter({ ...INITIAL_ORDERS_VIEW, page: 4 }, { search: "я".repeat(120) });
    expect(view.page).toBe(1);
    expect(view.search).toHaveLength(100);
    expect(withFilter({ ...INITIAL_ORDERS_VIEW, page: 2 }, { sort: "due_asc" })).toEqual({ ...INITIAL_ORDERS_VIEW, sort: "due_asc" });
  });

  it("exports by the store only", () => {
    const view = { ...INITIAL_ORDERS_VIEW, search: "x", status: "new" as const, sort: "due_asc" as const };
    expect(exportPath(view)).toBe("/orders/export");
    expect(exportPath({ ...view, store: "store 1" })).toBe("/orders/export?connectionId=store%201");
  });
});
