import { describe, expect, it } from "vitest";
import { hotKeyFor, type HotKeyState } from "./hotKeys";

const QUEUE: HotKeyState = { working: false, cardMode: false, loading: false, cardShown: false, hotKeysOn: true };
const CARD: HotKeyState = { ...QUEUE, cardMode: true, cardShown: true };

function press(code: string, key: string, extra: Partial<KeyboardEvent> = {}, altGraph = false) {
  return {
    code,
    key,
    keyCode: 0,
    repeat: false,
    isComposing: false,
    defaultPrevented: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    getModifierState: (name: string) => altGraph && name === "AltGraph",
    ...extra,
  };
}

function element(html: string): Element {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  document.body.append(holder);
  return holder.querySelector("[data-focus]") as Element;
}

describe("hot keys", () => {
  const button = element("<button data-focus>Открыть</button>");
  const cases: [string, ReturnType<typeof press>, Element | null, HotKeyState, ReturnType<typeof hotKeyFor>][] = [
    ["S in the queue jumps to the search", press("KeyS", "s"), button, QUEUE, "search"],
    ["Ы (same key, Russian layout) does the same", press("KeyS", "ы"), button, QUEUE, "search"],
    ["R (К) reloads", press("KeyR", "к"), document.body, QUEUE, "reload"],
    ["the letter S on another physical key is nothing", press("KeyD", "s"), button, QUEUE, null],
    ["Escape with a card shown in the queue leaves it", press("Escape", "Escape"), button, { ...QUEUE, cardShown: true }, "leave"],
    ["Escape without a card is nothing", press("Escape", "Escape"), button, QUEUE, null],
    ["Escape in card mode leaves", press("Escape", "Escape"), button, CARD, "leave"],
    ["S in card mode is nothing", press("KeyS", "s"), button, CARD, null],
    ["R in card mode is nothing", press("KeyR", "r"), button, CARD, null],
    ["S with hot keys switched off", press("KeyS", "s"), button, { ...QUEUE, hotKeysOn: false }, null],
    ["Escape still works with hot keys off", press("Escape", "Escape"), button, { ...CARD, hotKeysOn: false }, "leave"],
    ["in an input", press("KeyS", "s"), element("<input data-focus>"), QUEUE, null],
    ["in a check box (an input too)", press("KeyR", "r"), element("<input type='checkbox' data-focus>"), QUEUE, null],
    ["in a text area", press("Escape", "Escape"), element("<textarea data-focus></textarea>"), CARD, null],
    ["in a select", press("KeyS", "s"), element("<select data-focus></select>"), QUEUE, null],
    ["in editable content", press("KeyS", "s"), element("<div contenteditable='true'><b data-focus>x</b></div>"), QUEUE, null],
    ["on a textbox role", press("KeyS", "s"), element("<div role='textbox' tabindex='0' data-focus></div>"), QUEUE, null],
    ["on a searchbox role", press("KeyR", "r"), element("<div role='searchbox' tabindex='0' data-focus></div>"), QUEUE, null],
    ["on a combobox role", press("Escape", "Escape"), element("<div role='combobox' tabindex='0' data-focus></div>"), CARD, null],
    ["while busy or in flight", press("Escape", "Escape"), button, { ...CARD, working: true }, null],
    ["in the queue while a load runs", press("KeyR", "r"), button, { ...QUEUE, loading: true }, null],
    ["a load does not hold Escape in card mode", press("Escape", "Escape"), button, { ...CARD, loading: true }, "leave"],
    ["a repeat", press("KeyS", "s", { repeat: true }), button, QUEUE, null],
    ["during composition", press("KeyS", "s", { isComposing: true }), button, QUEUE, null],
    ["key code 229", press("KeyS", "Process", { keyCode: 229 }), button, QUEUE, null],
    ["already handled", press("Escape", "Escape", { defaultPrevented: true }), button, CARD, null],
    ["with Ctrl", press("KeyR", "r", { ctrlKey: true }), button, QUEUE, null],
    ["with Alt", press("KeyS", "s", { altKey: true }), button, QUEUE, null],
    ["with Shift", press("KeyS", "S", { shiftKey: true }), button, QUEUE, null],
    ["with Meta", press("Escape", "Escape", { metaKey: true }), button, CARD, null],
    ["with AltGr", press("KeyS", "s", {}, true), button, QUEUE, null],
  ];
  it.each(cases)("%s", (_what, event, focus, state, expected) => {
    expect(hotKeyFor(event, focus, state)).toBe(expected);
  });
});
