import type { ReactNode } from "react";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { LAZY_TEXT, LazyPanel, type PanelLoader } from "./LazyPanel";

type Props = { greeting: string };

function Greeting({ greeting }: Props) {
  return <p>{greeting}</p>;
}

function Broken(): never {
  throw new Error("draw failed");
}

const loaded = (component: (props: Props) => ReactNode) => Promise.resolve({ default: component });
const fetchFailed = () => Promise.reject(new TypeError("Failed to fetch dynamically imported module"));

describe("lazy panels", () => {
  it("shows the loading line, then the panel with its properties", async () => {
    let release!: () => void;
    const load: PanelLoader<Props> = () =>
      new Promise((resolve) => {
        release = () => resolve({ default: Greeting });
      });
    render(<LazyPanel load={load} props={{ greeting: "Привет" }} />);
    const status = screen.getByRole("status");
    expect(status).toHaveTextContent(LAZY_TEXT.loading);
    expect(status.closest("[aria-busy]")).toHaveAttribute("aria-busy", "true");
    release();
    expect(await screen.findByText("Привет")).toBeInTheDocument();
  });

  it.each([
    ["fetching fails once", [fetchFailed, () => loaded(Greeting)]],
    ["drawing fails once", [() => loaded(Broken), () => loaded(Greeting)]],
  ] as const)("%s: the retry fetches afresh and draws", async (_case, attempts) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const load = vi.fn<PanelLoader<Props>>();
    for (const attempt of attempts) load.mockImplementationOnce(attempt as PanelLoader<Props>);
    const user = userEvent.setup();
    render(<LazyPanel load={load} props={{ greeting: "Готово" }} />);
    expect(await screen.findByRole("heading", { name: LAZY_TEXT.failedHeading })).toBeInTheDocument();
    expect(screen.getByText(LAZY_TEXT.firstFailure)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: LAZY_TEXT.retry }));
    expect(await screen.findByText("Готово")).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("after a failed retry offers only the reload of the application", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const load = vi.fn<PanelLoader<Props>>(fetchFailed);
    const reloadApp = vi.fn();
    const user = userEvent.setup();
    render(<LazyPanel load={load} props={{ greeting: "x" }} reloadApp={reloadApp} />);
    await user.click(await screen.findByRole("button", { name: LAZY_TEXT.retry }));
    expect(await screen.findByText(LAZY_TEXT.repeatedFailure)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: LAZY_TEXT.retry })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: LAZY_TEXT.reload }));
    expect(reloadApp).toHaveBeenCalledTimes(1);
  });

  it("coming back to the section starts with a fresh attempt", async () => {
    const load = vi.fn<PanelLoader<Props>>(fetchFailed);
    const user = userEvent.setup();
    const { unmount } = render(<LazyPanel load={load} props={{ greeting: "x" }} />);
    await user.click(await screen.findByRole("button", { name: LAZY_TEXT.retry }));
    await screen.findByText(LAZY_TEXT.repeatedFailure);
    unmount();
    load.mockImplementation(() => loaded(Greeting));
    render(<LazyPanel load={load} props={{ greeting: "Снова" }} />);
    expect(await screen.findByText("Снова")).toBeInTheDocument();
  });
});
