// The team and audit routes of the service double: an owner and one worker,
// no removed members, no counters and an empty journal unless a test says otherwise.
import { http } from "msw";
import type { Role } from "../shared/profile";
import { BASE, json } from "./msw";

export function teamService(role: Role = "owner") {
  const members = [
    { id: "u-owner", email: "owner@shop.test", role: "owner" },
    { id: "u-worker", email: "worker@shop.test", role: "worker" },
  ];
  if (role === "manager") members.push({ id: "u-manager", email: "manager@shop.test", role: "manager" });
  return [
    http.get(`${BASE}/members`, () => json(members)),
    http.get(`${BASE}/members/removed`, () => json([])),
    http.get(`${BASE}/members/workload`, () => json({ items: [] })),
    http.get(`${BASE}/audit`, () => json([])),
  ];
}
