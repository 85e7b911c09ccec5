// For the tests of the orders section: the panel in a stand-in for the shell
// (view, revision, notices and busy actions), against the order double.
import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { messageOf, ServiceClient, type ServiceRequest } from "../../../shared/api";
import type { Role } from "../../../shared/profile";
import { Notices } from "../../../shared/ui/Notices";
import { server } from "../../../test/msw";
import { OrdersService, SERVER_MS } from "../../../test/ordersService";
import { INITIAL_ORDERS_VIEW, type OrdersView } from "../model/view";
import OrdersPanel from "../OrdersPanel";
import type { BusyWork } from "../props";

export const MEMBERS = [
  { id: "u-manager", email: "manager@shop.test" },
  { id: "u-worker", email: "worker@shop.test" },
];

let service = new OrdersService();
let refreshes = 0;

/** A fresh order double, answering from now on; call it before each test. */
export function startOrders(): OrdersService {
  service = new OrdersService();
  refreshes = 0;
  server.use(...service.handlers());
  return service;
}

export function refreshCount(): number {
  return refreshes;
}

function signedInRequest(): ServiceRequest {
  const client = new ServiceClient({ local: null, session: null });
  client.setToken("token-1");
  return client.request;
}

function Shell({ role, initialView, request }: { role: Role; initialView: OrdersView; request: ServiceRequest }) {
  const [view, setView] = useState(initialView);
  const [revision, setRevision] = useState(0);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState({ error: "", success: "" });
  const refresh = async () => {
    refreshes += 1;
    setRevision((value) => value + 1);
  };
  const runBusy = async (work: BusyWork) => {
    setBusy(true);
    setNotice({ error: "", success: "" });
    try {
      const text = await work(request);
      if (text) setNotice({ error: "", success: text });
    } catch (failure) {
      setNotice({ error: messageOf(failure), success: "" });
    }
    setBusy(false);
  };
  return (
    <>
      <Notices error={notice.error} success={notice.success} />
      <OrdersPanel
        request={request}
        role={role}
        userId={`u-${role}`}
        serverClock={() => SERVER_MS}
        members={MEMBERS}
        orders={service.orders}
        busy={busy}
        runBusy={runBusy}
        refresh={refresh}
        revision={revision}
        onRevision={() => setRevision((value) => value + 1)}
        view={view}
        onViewChange={setView}
        onOpenOrder={() => undefined}
        focusSearch={false}
        showError={(error) => setNotice({ error, success: "" })}
      />
    </>
  );
}

export function renderPanel(role: Role = "manager", view: Partial<OrdersView> = {}) {
  const user = userEvent.setup({ delay: null });
  render(<Shell role={role} initialView={{ ...INITIAL_ORDERS_VIEW, ...view }} request={signedInRequest()} />);
  return user;
}
