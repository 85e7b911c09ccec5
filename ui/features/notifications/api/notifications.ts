// The notification calls of the service.
import type { ServiceRequest } from "../../../shared/api";
import { readDeliveries, readSettings, type Delivery, type TelegramSettings } from "../model/notifications";

const SETTINGS = "/notifications/telegram";

export const fetchSettings = async (call: ServiceRequest): Promise<TelegramSettings> => readSettings(await call(SETTINGS));

export const fetchDeliveries = async (call: ServiceRequest): Promise<Delivery[]> =>
  readDeliveries(await call("/notifications/deliveries"));

export async function saveSettings(call: ServiceRequest, body: Record<string, unknown>): Promise<void> {
  await call(SETTINGS, { method: "PUT", body: JSON.stringify(body) });
}

export async function switchOff(call: ServiceRequest): Promise<void> {
  await call(SETTINGS, { method: "DELETE" });
}
