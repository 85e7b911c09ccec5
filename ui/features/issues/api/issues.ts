// The issue and shift-plan calls of the service.
import { postJson, type ServiceRequest } from "../../../shared/api";
import { applyBody, planPath, readPlan, type Plan, type Queue } from "../model/plan";

export async function resolveIssue(call: ServiceRequest, issueId: string): Promise<void> {
  await call(`/issues/${encodeURIComponent(issueId)}/resolve`, { method: "POST" });
}

export async function fetchPlan(call: ServiceRequest, queue: Queue, minutes: string): Promise<Plan> {
  return readPlan(await call(planPath(queue, minutes)));
}

/** Applies a plan; the number of orders that received an assignee. */
export async function applyPlan(call: ServiceRequest, queue: Queue, planId: string, minutes: string): Promise<number> {
  const answer = await call<{ assigned?: unknown } | null>(
    "/issues/assignment-plan",
    postJson(applyBody(queue, planId, minutes)),
  );
  return typeof answer?.assigned === "number" ? answer.assigned : 0;
}
