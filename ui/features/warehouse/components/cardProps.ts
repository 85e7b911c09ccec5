import type { ServiceRequest } from "../../../shared/api";
import type { Action } from "../hooks/useOperation";
import type { OrderCard } from "../model/records";

/** What every part of the loaded order card needs. */
export interface CardPartProps {
  request: ServiceRequest;
  orderId: string;
  card: OrderCard;
  /** The user may change this order: not a viewer, and managing or its assignee. */
  mayAct: boolean;
  managing: boolean;
  busy: boolean;
  run: (action: Action, successText?: string) => Promise<boolean>;
}
