// Which hot key a key press means, if any. Letters are judged by the physical
// key (event.code), so S/Ы and R/К work alike in the Russian layout.

export type HotKey = "leave" | "search" | "reload";

export interface HotKeyState {
  /** Busy, or an operation in flight. */
  working: boolean;
  cardMode: boolean;
  /** A load of queue or card is running. */
  loading: boolean;
  /** The order card is shown (always so in card mode). */
  cardShown: boolean;
  hotKeysOn: boolean;
}

type KeyPress = Pick<
  KeyboardEvent,
  "key" | "code" | "keyCode" | "repeat" | "isComposing" | "defaultPrevented" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey"
> & { getModifierState?: (key: string) => boolean };

const EDITABLE_ROLES = new Set(["textbox", "searchbox", "combobox"]);

/** Typing goes there: inputs (whatever their type), text areas, selects, editable content and text roles. */
export function isEditable(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  const tag = element.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (element.isContentEditable || element.closest("[contenteditable]:not([contenteditable='false'])")) return true;
  return EDITABLE_ROLES.has(element.getAttribute("role") ?? "");
}

function modified(event: KeyPress): boolean {
  return (
    event.ctrlKey || event.altKey || event.shiftKey || event.metaKey || (event.getModifierState?.("AltGraph") ?? false)
  );
}

export function hotKeyFor(event: KeyPress, focus: Element | null, state: HotKeyState): HotKey | null {
  if (isEditable(focus) || state.working || (!state.cardMode && state.loading)) return null;
  if (event.defaultPrevented || event.repeat || event.isComposing || event.keyCode === 229 || modified(event)) {
    return null;
  }
  if (event.key === "Escape") return state.cardShown || state.cardMode ? "leave" : null;
  if (state.cardMode || !state.hotKeysOn) return null;
  if (event.code === "KeyS") return "search";
  if (event.code === "KeyR") return "reload";
  return null;
}
