// Tickets as the panel reads them, and who wrote a message.
import { ApiConnectionError, API_TEXT, asRecord, readList } from "../../../shared/api";
import { SUPPORT_TEXT } from "../texts";

export const PAGE_SIZE = 50;

export interface TicketEntry {
  id: string;
  subject: string;
  status: string;
  updatedAt: string;
  tenantId: string;
}

export interface Message {
  id: string;
  body: string;
  automated: boolean;
  fromAdmin: boolean;
  createdAt: string;
}

export interface TicketDetail {
  ticket: { id: string; subject: string; status: string };
  messages: Message[];
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function readTickets(value: unknown): TicketEntry[] {
  return readList(value).map((e) => ({
    id: text(e.id),
    subject: text(e.subject),
    status: text(e.status),
    updatedAt: text(e.updatedAt),
    tenantId: text(e.tenantId),
  }));
}

export function readDetail(value: unknown): TicketDetail {
  const r = asRecord(value);
  const ticket = asRecord(r?.ticket);
  if (!r || !ticket || typeof ticket.id !== "string") throw new ApiConnectionError(API_TEXT.unreadable);
  return {
    ticket: { id: ticket.id, subject: text(ticket.subject), status: text(ticket.status) },
    messages: readList(r.messages).map((m) => ({
      id: text(m.id),
      body: text(m.body),
      automated: m.automated === true,
      fromAdmin: m.fromAdmin === true,
      createdAt: text(m.createdAt),
    })),
  };
}

export function readCreatedId(value: unknown): string {
  const id = asRecord(value)?.id;
  if (typeof id !== "string" || id === "") throw new ApiConnectionError(API_TEXT.unreadable);
  return id;
}

export function authorLabel(message: Message): string {
  if (message.automated) return SUPPORT_TEXT.assistant;
  return message.fromAdmin ? SUPPORT_TEXT.staff : SUPPORT_TEXT.company;
}

export const isOpen = (status: string) => status === "open";
