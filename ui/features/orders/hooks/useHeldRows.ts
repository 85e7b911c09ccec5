import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { OrderChange } from "../api/orders";
import type { Order } from "../model/orders";
import type { OrdersView } from "../model/view";

interface Held {
  /** The rows' order when the deadline was saved. */
  ids: readonly string[];
  /** The saved order with its new deadline, for as long as the service's page no longer holds it. */
  saved: Order;
  /** The saved order's row, where the user still is. */
  row: Element | null;
  view: OrdersView;
}

/**
 * A deadline saved while the list is sorted by deadline would send its row to its new place at once, from
 * under the user's hand. The rows keep the order they had (the saved one with its new deadline) until the
 * user acts outside that row (a click, or the focus elsewhere) or changes the view; refreshes meanwhile
 * bring their values in that order. Then the list shows the service's order.
 */
export function useHeldRows(
  view: OrdersView,
  rows: readonly Order[] | undefined,
  onChange: (order: Order, change: OrderChange) => Promise<boolean>,
) {
  const [held, setHeld] = useState<Held | null>(null);
  const shown = useRef(rows);
  shown.current = rows;

  const change = useCallback(
    async (order: Order, change: OrderChange): Promise<boolean> => {
      const before = shown.current;
      const holding = view.sort === "due_asc" && "dueAt" in change && before !== undefined;
      const row = holding ? (document.activeElement?.closest("tr") ?? null) : null;
      const accepted = await onChange(order, change);
      if (accepted && holding) setHeld({ ids: before.map((o) => o.id), saved: { ...order, ...change }, row, view });
      return accepted;
    },
    [view, onChange],
  );

  useEffect(() => {
    if (!held) return;
    const leave = (event: Event) => {
      if (!(event.target instanceof Node) || !held.row?.contains(event.target)) setHeld(null);
    };
    document.addEventListener("pointerdown", leave, true);
    document.addEventListener("focusin", leave, true);
    return () => {
      document.removeEventListener("pointerdown", leave, true);
      document.removeEventListener("focusin", leave, true);
    };
  }, [held]);

  const arranged = useMemo(() => {
    if (!held || held.view !== view || rows === undefined) return rows;
    const fresh = new Map(rows.map((o) => [o.id, o]));
    const kept = held.ids.flatMap((id) => {
      const order = fresh.get(id) ?? (id === held.saved.id ? held.saved : undefined);
      return order ? [order] : [];
    });
    return [...kept, ...rows.filter((o) => !held.ids.includes(o.id))];
  }, [held, rows, view]);

  return { rows: arranged, onChange: change };
}
