// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { AUTH_LINK_TEXT, parseAuthLink, takeAuthLinkFromAddress, tokenFromCodeOrLink } from "./authLink";

const TOKEN = "abcDEF0123456789_-xyz";

describe("parseAuthLink", () => {
  it.each([
    ["a reset link", `#authAction=reset&authToken=${TOKEN}`, { action: "reset", token: TOKEN }],
    ["a verify link with another parameter", `#tab=1&authAction=verify&authToken=${TOKEN}`, { action: "verify", token: TOKEN }],
    ["a token of 16 characters", `#authAction=verify&authToken=${"a".repeat(16)}`, { action: "verify", token: "a".repeat(16) }],
    ["a token of 512 characters", `#authAction=reset&authToken=${"a".repeat(512)}`, { action: "reset", token: "a".repeat(512) }],
    ["no leading #", `authAction=reset&authToken=${TOKEN}`, null],
    ["authAction twice", `#authAction=reset&authAction=reset&authToken=${TOKEN}`, null],
    ["authToken twice", `#authAction=reset&authToken=${TOKEN}&authToken=${TOKEN}`, null],
    ["another action", `#authAction=login&authToken=${TOKEN}`, null],
    ["a token of 15 characters", `#authAction=reset&authToken=${"a".repeat(15)}`, null],
    ["a token of 513 characters", `#authAction=reset&authToken=${"a".repeat(513)}`, null],
    ["a token with a dot", `#authAction=reset&authToken=${TOKEN}.x`, null],
    ["no token", "#authAction=reset", null],
    ["a fragment over 2,048 characters", `#authAction=reset&authToken=${TOKEN}&pad=${"x".repeat(2048)}`, null],
  ])("%s", (_case, fragment, expected) => {
    expect(parseAuthLink(fragment)).toEqual(expected);
  });
});

describe("tokenFromCodeOrLink", () => {
  it.each([
    ["a pasted code with blanks around it", `  ${TOKEN}\n`, "reset", TOKEN],
    ["a whole reset link", `https://app.example.test/login#authAction=reset&authToken=${TOKEN}`, "reset", TOKEN],
    ["a whole verify link", `https://app.example.test/#x=1&authAction=verify&authToken=${TOKEN}`, "verify", TOKEN],
  ] as const)("takes %s", (_case, text, action, token) => {
    expect(tokenFromCodeOrLink(text, action)).toBe(token);
  });

  it.each([
    ["a reset link in the confirmation form", `https://app.example.test/#authAction=reset&authToken=${TOKEN}`, "verify"],
    ["a code of 513 valid characters", "a".repeat(513), "reset"],
    ["a short code", "abc", "reset"],
    ["a link without the parameters", "https://app.example.test/#foo=bar", "reset"],
    ["a relative link", `/#authAction=reset&authToken=${TOKEN}`, "reset"],
    ["nothing", "   ", "verify"],
  ] as const)("refuses %s", (_case, text, action) => {
    expect(() => tokenFromCodeOrLink(text, action)).toThrow(AUTH_LINK_TEXT.badCode);
  });
});

describe("letter link in the program's own address", () => {
  function address(hash: string) {
    const replaceState = vi.fn();
    return {
      location: { hash, pathname: "/index.html", search: "?v=1" },
      history: { state: null, replaceState },
      replaceState,
    };
  }

  it.each([
    ["a valid link", `#authAction=reset&authToken=${TOKEN}`, "link", "/index.html?v=1"],
    ["a valid link and a parameter of its own", `#authAction=verify&authToken=${TOKEN}&tab=orders`, "link", "/index.html?v=1#tab=orders"],
    ["authAction twice", `#authAction=reset&authAction=verify&authToken=${TOKEN}`, "broken", "/index.html?v=1"],
    ["an unknown action", `#authAction=delete&authToken=${TOKEN}`, "broken", "/index.html?v=1"],
    ["a token of 15 characters", `#authAction=reset&authToken=${"b".repeat(15)}&keep=1`, "broken", "/index.html?v=1#keep=1"],
    ["a token without action", `#authToken=${TOKEN}`, "broken", "/index.html?v=1"],
  ])("%s: removed from the address", (_case, hash, kind, replaced) => {
    const { location, history, replaceState } = address(hash);
    expect(takeAuthLinkFromAddress(location, history).kind).toBe(kind);
    expect(replaceState).toHaveBeenCalledWith(null, "", replaced);
  });

  it("leaves an unrelated fragment alone", () => {
    const { location, history, replaceState } = address("#tab=orders");
    expect(takeAuthLinkFromAddress(location, history)).toEqual({ kind: "none" });
    expect(replaceState).not.toHaveBeenCalled();
  });
});
