// @vitest-environment node
import { describe, expect, it } from "vitest";
import { API_TEXT, ApiConnectionError } from "./errors";
import { asRecord, hasText, messageOf, readList } from "./readers";

describe("answer readers", () => {
  it.each([
    [{ a: 1 }, { a: 1 }],
    [[], null],
    [null, null],
    ["{}", null],
    [7, null],
  ])("asRecord(%j)", (value, fields) => {
    expect(asRecord(value)).toEqual(fields);
  });

  it.each([
    ["x", true],
    [" a ", true],
    ["", false],
    [" \n\t", false],
    [5, false],
    [null, false],
  ])("hasText(%j) is %s", (value, expected) => {
    expect(hasText(value)).toBe(expected);
  });

  it("a list answer passes as it is; anything else is unreadable", () => {
    const list = [{ id: "1" }];
    expect(readList(list)).toBe(list);
    for (const value of [{ items: [] }, null, "[]"]) {
      expect(() => readList(value)).toThrow(new ApiConnectionError(API_TEXT.unreadable));
    }
  });

  it.each([
    [new Error("Сбой"), "Сбой"],
    [{ code: "rejected", message: "Принтер не найден" }, "Принтер не найден"],
    [{ message: 5 }, ""],
    [["message"], ""],
    ["строка", ""],
    [undefined, ""],
  ])("messageOf(%#)", (error, text) => {
    expect(messageOf(error)).toBe(text);
  });
});
