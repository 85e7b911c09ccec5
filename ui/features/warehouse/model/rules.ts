// Pure rules of the panel: who may act on the loaded order, when assembly may
// be completed, how records read in the queue and the card, and the pagers.
import { isManaging, type Role } from "../../../shared/profile";
import { sourceName } from "../../../shared/sources";
import { CODE_KIND_LABELS, JOB_STATUS_LABELS, QUEUE_TEXT, STATUS_LABELS } from "../texts";
import type { Code, Member, OrderCard, PrintJob, QueueOrder, Warehouse } from "./records";

export interface Viewer {
  role: Role;
  userId: string;
}

function labelOf(table: Record<string, string>, value: string): string {
  return Object.hasOwn(table, value) ? table[value] : value;
}

export const statusLabel = (status: string) => labelOf(STATUS_LABELS, status);
export const kindLabel = (kind: string) => labelOf(CODE_KIND_LABELS, kind);
export const jobStatusLabel = (status: string) => labelOf(JOB_STATUS_LABELS, status);

/** The loaded order may be changed by this user: not a viewer, and managing or its assignee. */
export function mayAct(card: OrderCard | null, viewer: Viewer): boolean {
  if (card === null || viewer.role === "viewer") return false;
  return isManaging(viewer.role) || (card.order.assigneeId !== "" && card.order.assigneeId === viewer.userId);
}

/** A job that may still reach a printer or is waiting for its scan: assembly cannot end yet. */
export const isOpenJob = (job: PrintJob) => job.status === "queued" || job.status === "submitted";

export function mayComplete(card: OrderCard | null, viewer: Viewer): boolean {
  return (
    card !== null &&
    mayAct(card, viewer) &&
    card.codes.every((code) => code.verifiedAt !== "") &&
    !card.printJobs.some(isOpenJob)
  );
}

/** "article · source" of a queue row (the source by its name; a code the client does not know as it comes), with the store when the order came from one. */
export function queueRowLine(order: QueueOrder): string {
  const article = order.moreItems > 0 ? `${order.article} +${order.moreItems}` : order.article;
  const parts = [article, sourceName(order.source) ?? order.source];
  if (order.connectionId) parts.push(order.connectionName || QUEUE_TEXT.storePrefix + order.connectionId.slice(0, 8));
  return parts.join(" · ");
}

export function warehouseName(warehouses: readonly Warehouse[], id: string): string {
  return (id && warehouses.find((warehouse) => warehouse.id === id)?.name) || QUEUE_TEXT.unassigned;
}

/** The card's warehouse choices: the active ones, plus the order's own when it is archived. */
export function warehouseChoices(warehouses: readonly Warehouse[], current: string) {
  return warehouses
    .filter((warehouse) => warehouse.active || warehouse.id === current)
    .map((warehouse) => ({ ...warehouse, archived: !warehouse.active }));
}

export const codeName = (codes: readonly Code[], codeId: string) =>
  codes.find((code) => code.id === codeId)?.label || codeId;

export const memberName = (members: readonly Member[], userId: string) =>
  members.find((member) => member.id === userId)?.email || userId.slice(0, 8);

export const hasNextPage = (page: number, pageSize: number, total: number) => page * pageSize < total;
