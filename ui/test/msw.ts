import { setupServer } from "msw/node";
import { HttpResponse } from "msw";
import { afterAll, afterEach, beforeAll } from "vitest";

/** Network double for the service; any request without a handler fails the test. */
export const server = setupServer();

export function useServiceDouble(): void {
  beforeAll(() => server.listen({ onUnhandledRequest: "error" }));
  afterEach(() => server.resetHandlers());
  afterAll(() => server.close());
}

export const BASE = "http://localhost:4000";

export function json(body: unknown, status = 200): Response {
  return HttpResponse.json(body as never, { status });
}

export function raw(body: string | null, status: number, contentType?: string): Response {
  const headers: Record<string, string> = {};
  if (contentType) headers["Content-Type"] = contentType;
  return new HttpResponse(body, { status, headers });
}

/** A promise whose settlement the test controls. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
