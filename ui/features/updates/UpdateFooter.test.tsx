import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { UPDATE_CHECK_TIMEOUT_MS, UPDATE_TEXT, UpdateFooter } from "./UpdateFooter";
import { deferred } from "../../test/msw";

type Answer = (args?: Record<string, unknown>) => Promise<unknown>;

function host(commands: Record<string, Answer>) {
  return vi.fn((command: string, args?: Record<string, unknown>) => {
    const answer = commands[command];
    return answer ? answer(args) : Promise.reject(`Команда ${command} не найдена`);
  });
}

function status() {
  return screen.getByRole("status");
}

const offer = (version: string, rid: number) => async (): Promise<unknown> => ({ rid, version, currentVersion: "0.1.13", date: null, body: "" });

describe("update footer", () => {
  const startCases: Array<[string, Answer, string, boolean]> = [
    ["updates not configured", async () => false, UPDATE_TEXT.notConfigured, false],
    ["the query fails", async () => Promise.reject("bridge unavailable"), UPDATE_TEXT.unavailable, false],
    ["updates configured", async () => true, UPDATE_TEXT.ready, true],
  ];
  it.each(startCases)("%s", async (_case, enabled, text, button) => {
    const invoke = host({ updater_enabled: enabled });
    const { container } = render(<UpdateFooter invoke={invoke} />);
    expect(container.querySelector("footer.desktop-footer")).not.toBeNull();
    await waitFor(() => expect(status()).toHaveTextContent(text));
    expect(screen.queryAllByRole("button")).toHaveLength(button ? 1 : 0);
    expect(invoke.mock.calls[0][0]).toBe("updater_enabled");
  });

  it("checks on command, offers the version, and releases the first handle before checking again", async () => {
    const check = vi.fn<Answer>().mockImplementationOnce(offer("0.2.0", 7)).mockImplementationOnce(async () => null);
    const invoke = host({
      updater_enabled: async () => true,
      "plugin:updater|check": check,
      "plugin:resources|close": async () => null,
    });
    const user = userEvent.setup();
    render(<UpdateFooter invoke={invoke} />);
    await user.click(await screen.findByRole("button", { name: "Проверить обновления" }));
    expect(check).toHaveBeenCalledWith({ timeout: 15_000 });
    await waitFor(() => expect(status()).toHaveTextContent(UPDATE_TEXT.offered("0.2.0")));
    expect(screen.getByRole("button", { name: "Установить версию 0.2.0" })).toBeEnabled();

    await user.click(screen.getByRole("button", { name: "Проверить обновления" }));
    await waitFor(() => expect(status()).toHaveTextContent(UPDATE_TEXT.upToDate));
    expect(invoke).toHaveBeenCalledWith("plugin:resources|close", { rid: 7 });
    const closeAt = invoke.mock.calls.findIndex(([command]) => command === "plugin:resources|close");
    const secondCheckAt = invoke.mock.calls.map(([command]) => command).lastIndexOf("plugin:updater|check");
    expect(closeAt).toBeLessThan(secondCheckAt);
    expect(screen.queryByRole("button", { name: /Установить версию/ })).not.toBeInTheDocument();
  });

  it.each([
    ["a failed download or signature", "signature mismatch", UPDATE_TEXT.installFailed],
    ["a print running", "print work is running; the update waits until it ends", UPDATE_TEXT.waitsForPrint("0.2.0")],
  ])("disables both buttons while installing; after %s the offer stays for another try", async (_name, refusal, text) => {
    const firstInstall = deferred<unknown>();
    const install = vi
      .fn<Answer>()
      .mockImplementationOnce(() => firstInstall.promise)
      .mockImplementationOnce(async () => null);
    const invoke = host({
      updater_enabled: async () => true,
      "plugin:updater|check": offer("0.2.0", 9),
      "plugin:updater|download_and_install": install,
      "plugin:resources|close": async () => null,
    });
    const user = userEvent.setup();
    render(<UpdateFooter invoke={invoke} />);
    await user.click(await screen.findByRole("button", { name: "Проверить обновления" }));
    await user.click(await screen.findByRole("button", { name: "Установить версию 0.2.0" }));
    expect(status()).toHaveTextContent(UPDATE_TEXT.installing);
    expect(screen.getByRole("button", { name: "Проверить обновления" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Установить версию 0.2.0" })).toBeDisabled();
    firstInstall.reject(refusal);
    await waitFor(() => expect(status()).toHaveTextContent(text));

    await user.click(screen.getByRole("button", { name: "Установить версию 0.2.0" }));
    await waitFor(() => expect(status()).toHaveTextContent(UPDATE_TEXT.installed));
    expect(install.mock.calls.map(([args]) => (args as { rid: number }).rid)).toEqual([9, 9]);
    expect(invoke).toHaveBeenCalledWith("plugin:resources|close", { rid: 9 });
    expect(screen.queryByRole("button", { name: /Установить версию/ })).not.toBeInTheDocument();
  });

  it("shows the download's progress from the host's channel while installing, and drops it afterwards", async () => {
    const installing = deferred<unknown>();
    let onEvent: ((message: unknown) => void) | undefined;
    const invoke = host({
      updater_enabled: async () => true,
      "plugin:updater|check": offer("0.2.0", 5),
      "plugin:updater|download_and_install": (args) => {
        onEvent = args?.onEvent as typeof onEvent;
        return installing.promise;
      },
      "plugin:resources|close": async () => null,
    });
    const user = userEvent.setup();
    render(<UpdateFooter invoke={invoke} />);
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
    await user.click(await screen.findByRole("button", { name: "Проверить обновления" }));
    await user.click(await screen.findByRole("button", { name: "Установить версию 0.2.0" }));
    const bar = screen.getByRole("progressbar", { name: UPDATE_TEXT.installing });
    expect(bar).not.toHaveAttribute("value");
    expect(typeof onEvent).toBe("function");

    const steps: Array<[unknown, string | null, string | null]> = [
      [{ received: 50, total: 200 }, "50", "200"],
      [{ received: "much", total: 200 }, "50", "200"],
      [null, "50", "200"],
      [{ received: 4096, total: 0 }, null, null],
      [{ received: 200, total: 200 }, "200", "200"],
    ];
    for (const [message, value, max] of steps) {
      await act(async () => onEvent?.(message));
      const shown = screen.getByRole("progressbar");
      expect([shown.getAttribute("value"), shown.getAttribute("max")]).toEqual([value, max]);
    }
    expect(status()).toHaveTextContent(UPDATE_TEXT.installing);

    await act(async () => installing.resolve(null));
    await waitFor(() => expect(status()).toHaveTextContent(UPDATE_TEXT.installed));
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
  });

  it.each([
    ["a failing check", async () => Promise.reject("offline")],
    ["an unreadable answer", async () => ({ version: 3 })],
  ])("%s shows the check-failed text", async (_case, answer) => {
    const invoke = host({ updater_enabled: async () => true, "plugin:updater|check": answer });
    const user = userEvent.setup();
    render(<UpdateFooter invoke={invoke} />);
    await user.click(await screen.findByRole("button", { name: "Проверить обновления" }));
    await waitFor(() => expect(status()).toHaveTextContent(UPDATE_TEXT.checkFailed));
    expect(screen.getByRole("button", { name: "Проверить обновления" })).toBeEnabled();
  });

  it("a check that takes longer than 15 seconds fails, and a late handle is released", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const late = deferred<unknown>();
      const invoke = host({
        updater_enabled: async () => true,
        "plugin:updater|check": () => late.promise,
        "plugin:resources|close": async () => null,
      });
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(<UpdateFooter invoke={invoke} />);
      await user.click(await screen.findByRole("button", { name: "Проверить обновления" }));
      expect(status()).toHaveTextContent(UPDATE_TEXT.checking);
      expect(screen.getByRole("button", { name: "Проверить обновления" })).toBeDisabled();
      await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_TIMEOUT_MS));
      await waitFor(() => expect(status()).toHaveTextContent(UPDATE_TEXT.checkFailed));
      await act(async () => late.resolve({ rid: 4, version: "0.3.0" }));
      await waitFor(() => expect(invoke).toHaveBeenCalledWith("plugin:resources|close", { rid: 4 }));
      expect(screen.queryByRole("button", { name: /Установить версию/ })).not.toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("releases a held handle when the footer goes away", async () => {
    const invoke = host({
      updater_enabled: async () => true,
      "plugin:updater|check": offer("0.2.0", 12),
      "plugin:resources|close": async () => null,
    });
    const user = userEvent.setup();
    const { unmount } = render(<UpdateFooter invoke={invoke} />);
    await user.click(await screen.findByRole("button", { name: "Проверить обновления" }));
    await screen.findByRole("button", { name: "Установить версию 0.2.0" });
    unmount();
    expect(invoke).toHaveBeenCalledWith("plugin:resources|close", { rid: 12 });
  });
});
