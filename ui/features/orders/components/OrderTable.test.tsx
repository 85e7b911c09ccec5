// The table of up to 1,000 rows: every row with all it shows, the choices only
// in the groups near the view (or holding the focus), a typed deadline kept
// while its row is far away.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { manyOrders } from "../../../test/ordersService";
import type { Order } from "../model/orders";
import { OrderTable } from "./OrderTable";

/** Stands in for the browser's observer: the test says which groups are near the view. */
class NearView {
  static current: NearView;
  readonly targets: Element[] = [];
  constructor(private readonly report: IntersectionObserverCallback) {
    NearView.current = this;
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  unobserve() {}
  disconnect() {}
  show(group: number, near: boolean) {
    const target = this.targets[group];
    act(() => this.report([{ target, isIntersecting: near } as IntersectionObserverEntry], this as never));
  }
}

beforeEach(() => vi.stubGlobal("IntersectionObserver", NearView));
afterEach(() => vi.unstubAllGlobals());

const orders = manyOrders(60) as Order[];

function table() {
  return render(
    <OrderTable
      orders={orders}
      members={[{ id: "u-anna", email: "anna@shop.test", assignable: true }]}
      permissions={{ role: "owner", userId: "u-owner" }}
      busy={false}
      serverNow={Date.parse("2026-03-05T07:04:09Z")}
      empty={{ title: "Пусто", text: "" }}
      onChange={async () => true}
    />,
  );
}

describe("the order table's groups", () => {
  it("holds every row's values, and builds the choices of a group near the view or holding the focus", () => {
    table();
    const body = document.querySelectorAll("tbody");
    expect(body).toHaveLength(3);
    expect(document.querySelectorAll("tbody tr")).toHaveLength(60);
    // Far from the view: the values as text, findable and read out, and no control.
    expect(screen.queryAllByRole("combobox")).toHaveLength(0);
    const far = body[2].querySelector("tr") as HTMLElement;
    expect(far).toHaveTextContent("WB-o-051");
    expect(far).toHaveTextContent("Новый");
    expect(far).toHaveTextContent("Не назначен");

    NearView.current.show(0, true);
    expect(within(body[0] as HTMLElement).getAllByRole("combobox", { name: /^Статус заказа/ })).toHaveLength(25);
    expect(within(body[0] as HTMLElement).getAllByLabelText(/^Изменить срок заказа/)).toHaveLength(25);
    expect(within(body[1] as HTMLElement).queryAllByRole("combobox")).toHaveLength(0);

    // A typed deadline stays through its group leaving the view and coming back; a focused group stays.
    const field = screen.getByLabelText("Изменить срок заказа WB-o-003");
    fireEvent.change(field, { target: { value: "06.03.2026 10:30" } });
    NearView.current.show(0, false);
    expect(screen.queryByLabelText("Изменить срок заказа WB-o-003")).not.toBeInTheDocument();
    NearView.current.show(0, true);
    expect(screen.getByLabelText("Изменить срок заказа WB-o-003")).toHaveValue("06.03.2026 10:30");

    screen.getByRole("combobox", { name: "Статус заказа WB-o-004" }).focus();
    NearView.current.show(0, false);
    expect(screen.getByRole("combobox", { name: "Статус заказа WB-o-004" })).toHaveFocus();
    expect(within(body[0] as HTMLElement).getAllByRole("combobox", { name: /^Статус заказа/ })).toHaveLength(25);
  });
});
