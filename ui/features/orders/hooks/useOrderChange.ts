import { useCallback } from "react";
import { changeOrder, type OrderChange } from "../api/orders";
import type { Order } from "../model/orders";
import type { OrdersPanelProps } from "../props";
import { ORDERS_TEXT } from "../texts";

/**
 * A change from either table, as a busy action: the PATCH, then the full
 * refresh. Resolves true once the service accepted the change, whatever the
 * refresh after it does.
 */
export function useOrderChange({ request, runBusy, refresh }: Pick<OrdersPanelProps, "request" | "runBusy" | "refresh">) {
  return useCallback(
    async (order: Order, change: OrderChange): Promise<boolean> => {
      let accepted = false;
      await runBusy(async () => {
        await changeOrder(request, order.id, change);
        accepted = true;
        await refresh();
        return ORDERS_TEXT.updated;
      });
      return accepted;
    },
    [request, runBusy, refresh],
  );
}
