// For the store panel tests: one marketplace's store routes over the network
// double, with the list kept in memory and every call recorded.
import { http, type HttpResponseResolver } from "msw";
import { BASE, json } from "../../../test/msw";
import type { StoreRecord } from "../model/stores";

export interface Call {
  method: string;
  path: string;
  body: unknown;
}

export function store(id: string, name: string, extra: Partial<StoreRecord> = {}): StoreRecord {
  return { id, name, connected: true, lastSyncedAt: null, nextSyncAt: null, lastError: null, syncing: false, ...extra };
}

/** Replaces one route's answer once; later calls answer as usual. */
type Override = HttpResponseResolver;

export class StoresDouble {
  stores: StoreRecord[] = [];
  limit = 2;
  enabled = true;
  readonly calls: Call[] = [];
  private readonly overrides = new Map<string, Override[]>();

  constructor(readonly marketplace: "wb" | "ozon") {}

  /** The next call of `method` (GET, POST, PUT, DELETE or SYNC) answers through `answer`. */
  once(method: string, answer: Override): void {
    this.overrides.set(method, [...(this.overrides.get(method) ?? []), answer]);
  }

  writes(): Call[] {
    return this.calls.filter((call) => call.method !== "GET");
  }

  handlers() {
    const base = `${BASE}/integrations/${this.marketplace}/stores`;
    const record = async (method: string, request: Request) => {
      const text = await request.text();
      this.calls.push({ method, path: new URL(request.url).pathname, body: text ? JSON.parse(text) : null });
    };
    const answer = (method: string, fallback: HttpResponseResolver): HttpResponseResolver => async (info) => {
      await record(method, info.request);
      const override = this.overrides.get(method)?.shift();
      return (override ?? fallback)(info);
    };
    const named = (id: unknown) => this.stores.find((item) => item.id === id);
    return [
      http.get(base, answer("GET", () => json({ stores: this.stores, limit: this.limit, enabled: this.enabled }))),
      http.post(`${base}/:id/sync`, answer("SYNC", ({ params }) => {
        const found = named(params.id);
        if (found) found.lastSyncedAt = "2026-03-05T07:08:09Z";
        return json({ ok: true });
      })),
      http.post(base, answer("POST", async () => {
        const body = this.calls.at(-1)?.body as { name: string };
        this.stores.push(store(`s-${this.stores.length + 1}`, body.name));
        return json({ ok: true }, 201);
      })),
      http.put(`${base}/:id`, answer("PUT", ({ params }) => {
        const body = this.calls.at(-1)?.body as { name: string };
        const found = named(params.id);
        if (!found) return json({ error: "not_found", message: "Магазин не найден" }, 404);
        Object.assign(found, { name: body.name, connected: true });
        return json({ ok: true });
      })),
      http.delete(`${base}/:id`, answer("DELETE", ({ params }) => {
        const found = named(params.id);
        if (found) found.connected = false;
        return json({ ok: true });
      })),
    ];
  }
}
