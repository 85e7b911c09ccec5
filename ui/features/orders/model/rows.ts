// How the order table splits and compares its rows: a refresh hands over new
// objects for every order, and only a row whose content changed is drawn again.

/** Rows per group: a group is laid out and given its choices only near the view. */
export const ROWS_PER_GROUP = 25;

/** The rows in groups of ROWS_PER_GROUP, in order. */
export function groupRows<T>(rows: readonly T[], size = ROWS_PER_GROUP): T[][] {
  const groups: T[][] = [];
  for (let start = 0; start < rows.length; start += size) groups.push(rows.slice(start, start + size));
  return groups;
}

/** Equality of two values read from JSON: the same members with the same values, at every depth. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((value, index) => sameJson(value, b[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.hasOwn(right, key) && sameJson(left[key], right[key]));
}
