import { useState } from "react";
import { readStoredTheme, storeTheme, type Theme } from "./theme";

/** Reads the stored theme when first shown, so every switch agrees with the last choice. */
export function ThemeSwitch() {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  const toggle = () => {
    const next: Theme = theme === "dark" ? "light" : "dark";
    storeTheme(next);
    setTheme(next);
  };
  return (
    <button
      type="button"
      className="theme-switch"
      title="Переключить тему"
      aria-label="Переключить тему"
      onClick={toggle}
    >
      {theme === "light" ? "☾" : "☼"}
    </button>
  );
}
