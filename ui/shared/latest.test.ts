import { LatestAnswer } from "./latest";

describe("LatestAnswer", () => {
  it("keeps only the newest attempt current, and drop ends them all", () => {
    const guard = new LatestAnswer();
    const first = guard.begin();
    expect(first()).toBe(true);
    const second = guard.begin();
    expect([first(), second()]).toEqual([false, true]);
    guard.drop();
    expect(second()).toBe(false);
    expect(guard.begin()()).toBe(true);
  });

  it("also asks the attempt's own condition each time", () => {
    let sameSession = true;
    const current = new LatestAnswer().begin(() => sameSession);
    expect(current()).toBe(true);
    sameSession = false;
    expect(current()).toBe(false);
  });

  it("a watcher gives way to the next attempt without ending the one in flight", () => {
    const guard = new LatestAnswer();
    const running = guard.begin();
    const watcher = guard.watch();
    expect([running(), watcher()]).toEqual([true, true]);
    const next = guard.begin();
    expect([running(), watcher(), next()]).toEqual([false, false, true]);
    const afterDrop = guard.watch();
    guard.drop();
    expect(afterDrop()).toBe(false);
  });
});
