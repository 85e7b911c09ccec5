// What the shell hands a section panel, for panel tests without the whole
// App: a request of a signed-in session, and a busy action and background
// report that keep the texts they would show in the notices.
import { vi } from "vitest";
import { messageOf, ServiceClient, type ServiceRequest } from "../shared/api";

export function signedInRequest(token = "token-test"): ServiceRequest {
  const client = new ServiceClient({ local: null, session: null });
  client.setToken(token);
  return client.request;
}

export function shellDouble(request: ServiceRequest = signedInRequest()) {
  const notices = { error: "", success: "" };
  const runBusy = vi.fn(async (work: (call: ServiceRequest) => Promise<string | void>) => {
    notices.error = "";
    notices.success = "";
    try {
      const text = await work(request);
      if (text) notices.success = text;
    } catch (failure) {
      notices.error = messageOf(failure) || "Не удалось выполнить действие";
    }
  });
  const reportBackground = vi.fn((failure: unknown) => {
    notices.error = messageOf(failure) || "Не удалось обновить кабинет";
  });
  return { request, notices, runBusy, reportBackground };
}
