// The ticket calls, under the company's or the desk's base path. Identifiers come from the service and
// are still encoded, so that none can reach another path.
import { postJson, type ServiceRequest } from "../../../shared/api";
import { readCreatedId, readDetail, readTickets, type TicketDetail, type TicketEntry } from "../model/tickets";

export const basePath = (administrative: boolean) => (administrative ? "/admin/support/tickets" : "/support/tickets");

const ticketPath = (base: string, id: string) => `${base}/${encodeURIComponent(id)}`;

export const fetchPage = async (call: ServiceRequest, base: string, page: number): Promise<TicketEntry[]> =>
  readTickets(await call(`${base}?page=${page}`));

export const fetchTicket = async (call: ServiceRequest, base: string, id: string): Promise<TicketDetail> =>
  readDetail(await call(ticketPath(base, id)));

export const createTicket = async (call: ServiceRequest, base: string, subject: string, body: string) =>
  readCreatedId(await call(base, postJson({ subject, body })));

export async function postReply(call: ServiceRequest, base: string, id: string, body: string): Promise<void> {
  await call(`${ticketPath(base, id)}/messages`, postJson({ body }));
}

export async function closeTicket(call: ServiceRequest, base: string, id: string): Promise<void> {
  await call(`${ticketPath(base, id)}/close`, { method: "POST" });
}
