// What the issue list shows of an issue record, and who may act on it.
import type { Role } from "../../../shared/profile";
import { isManaging } from "../../../shared/profile";
import { sourceName } from "../../../shared/sources";
import { ISSUES_TEXT } from "../texts";

export type IssueRecord = Record<string, unknown>;

const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : "");

/** The source's name; a code the client does not know is shown as it comes. */
export const marketplaceLabel = (code: string) => sourceName(code) ?? code;

export const openIssues = (list: readonly IssueRecord[]) => list.filter((issue) => !issue.resolvedAt);

/** The order's number, else its id. */
export const orderNumber = (issue: IssueRecord) => text(issue.externalId) || text(issue.orderId);

/** "Wildberries · Склад 1 · Заказ 42", leaving out what is missing. */
export function issueLine(issue: IssueRecord): string {
  const source = text(issue.source);
  const connectionId = text(issue.connectionId);
  const store = text(issue.connectionName) || (connectionId ? ISSUES_TEXT.store + connectionId.slice(0, 8) : "");
  const number = orderNumber(issue);
  return [source ? marketplaceLabel(source) : "", store, number ? ISSUES_TEXT.order + number : ""]
    .filter(Boolean)
    .join(" · ");
}

/** Every role but worker opens any order; a worker only the orders assigned to them. */
export function mayOpenOrder(issue: IssueRecord, role: Role, userId: string): boolean {
  if (!text(issue.orderId)) return false;
  return role !== "worker" || issue.assigneeId === userId;
}

export const mayResolve = (role: Role) => isManaging(role);
