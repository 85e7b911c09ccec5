// The order table of the overview and the orders section. Up to 1,000 rows:
// every row is in the page with all it shows (scrolling, find and screen
// readers reach each one), in groups that the browser lays out only near the
// view; a group's choices and deadline fields are built only while it is near
// the view or holds the focus, and come a view's height before it scrolls in.
import { useEffect, useRef, useState } from "react";
import {
  canChangeStatus,
  canManage,
  canOpenCard,
  isOverdue,
  type Member,
  type Order,
  type Permissions,
} from "../model/orders";
import { groupRows } from "../model/rows";
import type { OrderChange } from "../api/orders";
import { useSameContent, useSteadyCallback } from "../hooks/useRowHelpers";
import { TABLE_TEXT } from "../texts";
import { BusyContext, DeadlineDrafts } from "./choices";
import { EmptyState } from "./EmptyState";
import { OrderRow } from "./OrderRow";

export interface OrderTableProps {
  orders: readonly Order[];
  members: readonly Member[];
  permissions: Permissions;
  busy: boolean;
  serverNow: number;
  empty: { title: string; text: string };
  /** Resolves true once the service accepted the change. */
  onChange: (order: Order, change: OrderChange) => Promise<boolean>;
  /** With it the table has the card column. */
  onOpen?: (order: Order) => void;
}

/** Tells each group when it comes near the view of the scrolling area that holds the table. */
type Watch = (element: Element, near: (value: boolean) => void) => () => void;

function scrollingAncestor(from: Element | null): Element | null {
  for (let element = from; element; element = element.parentElement) {
    const overflow = getComputedStyle(element).overflowY;
    if (overflow === "auto" || overflow === "scroll") return element;
  }
  return null;
}

// Without the observer (tests in a document without layout) every group counts as near.
const observing = () => typeof IntersectionObserver !== "undefined";

function useNearViewWatch(wrap: React.RefObject<HTMLDivElement | null>): Watch | null {
  const [watch, setWatch] = useState<Watch | null>(null);
  useEffect(() => {
    if (!observing() || !wrap.current) return undefined;
    const listeners = new Map<Element, (value: boolean) => void>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) listeners.get(entry.target)?.(entry.isIntersecting);
      },
      // A view's height above and below: a group gets its choices before it scrolls in.
      { root: scrollingAncestor(wrap.current.parentElement), rootMargin: "100% 0px" },
    );
    setWatch(() => (element: Element, near: (value: boolean) => void) => {
      listeners.set(element, near);
      observer.observe(element);
      return () => {
        observer.unobserve(element);
        listeners.delete(element);
      };
    });
    return () => observer.disconnect();
  }, [wrap]);
  return watch;
}

interface GroupProps {
  orders: readonly Order[];
  watch: Watch | null;
  row: (order: Order, live: boolean) => React.ReactNode;
}

function RowGroup({ orders, watch, row }: GroupProps) {
  const body = useRef<HTMLTableSectionElement>(null);
  const [near, setNear] = useState(false);
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    if (!watch || !body.current) return undefined;
    return watch(body.current, setNear);
  }, [watch]);
  // A focused control stays while the user scrolls away from it.
  const live = !observing() || near || focused;
  return (
    <tbody
      ref={body}
      className="orders-rows"
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      {orders.map((order) => row(order, live))}
    </tbody>
  );
}

export function OrderTable({ orders, members, permissions, busy, serverNow, empty, onChange, onOpen }: OrderTableProps) {
  const managing = canManage(permissions);
  const wrap = useRef<HTMLDivElement>(null);
  const watch = useNearViewWatch(wrap);
  const steadyMembers = useSameContent(members);
  const change = useSteadyCallback(onChange);
  const open = useSteadyCallback((order: Order) => onOpen?.(order));
  const drafts = useRef(new Map<string, string>());
  const row = (order: Order, live: boolean) => (
    <OrderRow
      key={order.id}
      order={order}
      overdue={isOverdue(order, serverNow)}
      managing={managing}
      statusAllowed={canChangeStatus(order, permissions)}
      canOpen={onOpen ? canOpenCard(order, permissions) : undefined}
      members={steadyMembers}
      live={live}
      onChange={change}
      onOpen={open}
    />
  );
  return (
    <BusyContext.Provider value={busy}>
      <DeadlineDrafts.Provider value={drafts.current}>
      <div className="orders-table-wrap" ref={wrap}>
        <table className="orders-table">
          <thead>
            <tr>
              <th>{TABLE_TEXT.orderColumn}</th>
              <th>{TABLE_TEXT.sourceColumn}</th>
              <th>{TABLE_TEXT.statusColumn}</th>
              <th>{TABLE_TEXT.assigneeColumn}</th>
              <th>{TABLE_TEXT.dueColumn}</th>
              {onOpen ? <th>{TABLE_TEXT.cardColumn}</th> : null}
            </tr>
          </thead>
          {groupRows(orders).map((group, index) => (
            <RowGroup key={index} orders={group} watch={watch} row={row} />
          ))}
        </table>
      </div>
      {orders.length === 0 ? <EmptyState title={empty.title} text={empty.text} /> : null}
      </DeadlineDrafts.Provider>
    </BusyContext.Provider>
  );
}
