// The host injects `window.__ILVARA__` at document start; every native
// command goes through its `invoke`.

/**
 * A function among a command's arguments is a channel: the host sends it
 * messages (JSON values) while the call runs, and none after it is answered.
 */
export type Channel = (message: unknown) => void;

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __ILVARA__?: HostBridge;
  }
}

export const BRIDGE_MISSING = "Команды приложения недоступны: интерфейс открыт вне Ilvara Control.";

export function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = typeof window === "undefined" ? undefined : window.__ILVARA__;
  if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(new Error(BRIDGE_MISSING));
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}
