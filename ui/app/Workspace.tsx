import { useLayoutEffect, useRef, type ReactNode } from "react";
import { formatDateTime, formatNumber } from "../shared/format";
import { ROLE_LABELS, type Profile } from "../shared/profile";
import { Brand } from "../shared/ui/Brand";
import { ThemeSwitch } from "../shared/ui/ThemeSwitch";
import { navigationFor, sectionById, type SectionId } from "./sections";

export function firstLetter(text: string): string {
  const [first = ""] = Array.from(text.trim());
  return first.toUpperCase();
}

export interface WorkspaceProps {
  profile: Profile;
  section: SectionId;
  busy: boolean;
  /** Open issues plus, for the managing roles, open synchronisation failures; null while unknown. */
  issueCount: number | null;
  /** The service's time at the last profile load. */
  serverTime: string | null;
  notices: ReactNode;
  addressEditor: ReactNode;
  content: ReactNode;
  onOpen: (id: SectionId, forced: boolean) => void;
  onSignOut: () => void;
}

export function Workspace({
  profile,
  section,
  busy,
  issueCount,
  serverTime,
  notices,
  addressEditor,
  content,
  onOpen,
  onSignOut,
}: WorkspaceProps) {
  const entries = navigationFor(profile);
  const label = sectionById(section).label;
  const contentRef = useRef<HTMLDivElement>(null);
  const mainRef = useRef<HTMLDivElement>(null);
  const noticesRef = useRef<HTMLDivElement>(null);
  // The shell's notices stick to the top of the view; a panel's own notices stick just below them,
  // so both can show at once without one covering the other.
  useLayoutEffect(() => {
    const main = mainRef.current;
    const shellNotices = noticesRef.current;
    if (!main || !shellNotices || typeof ResizeObserver === "undefined") return;
    const follow = () => main.style.setProperty("--shell-notices-height", `${shellNotices.offsetHeight}px`);
    follow();
    const observer = new ResizeObserver(follow);
    observer.observe(shellNotices);
    return () => observer.disconnect();
  }, []);
  return (
    <div className="workspace">
      {/* The first stop of the keyboard: past the navigation, straight to the section's own controls. */}
      <a
        className="skip-link"
        href="#section-content"
        onClick={(event) => {
          event.preventDefault();
          contentRef.current?.focus();
        }}
      >
        Перейти к содержимому раздела
      </a>
      <aside className="sidebar">
        <Brand />
        <p className="sidebar-label">РАБОЧЕЕ ПРОСТРАНСТВО</p>
        <div className="company-tile">
          <span className="company-avatar" aria-hidden="true">
            {firstLetter(profile.tenant.name)}
          </span>
          <span className="company-text">
            <span className="company-name" title={profile.tenant.name}>
              {profile.tenant.name}
            </span>
            <span className="muted small">{ROLE_LABELS[profile.role]}</span>
          </span>
        </div>
        <nav aria-label="Разделы">
          <ul className="nav-list">
            {entries.map((entry) => (
              <li key={entry.id}>
                <button
                  type="button"
                  className={entry.id === section ? "nav-entry selected" : "nav-entry"}
                  aria-current={entry.id === section ? "page" : undefined}
                  onClick={() => onOpen(entry.id, false)}
                >
                  <span className="nav-icon" aria-hidden="true">
                    {entry.icon}
                  </span>
                  <span className="nav-label">{entry.label}</span>
                  {entry.id === "issues" && issueCount !== null && issueCount > 0 ? (
                    <b className="nav-count">{formatNumber(issueCount)}</b>
                  ) : null}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div className="sidebar-foot">
          <p className="small">
            <span className="pilot-dot" aria-hidden="true" /> Технический пилот · 0.1
          </p>
          <p className="muted small">Данные вашей компании.</p>
          <p className="muted small">Права проверяет сервер.</p>
          <button type="button" className="link-button" disabled={busy} onClick={onSignOut}>
            Выйти из аккаунта ↗
          </button>
          {addressEditor}
        </div>
      </aside>
      <div className="workspace-main" ref={mainRef}>
        <header className="workspace-header">
          <p className="crumbs">
            <span className="brand-word">Ilvara</span> <span className="muted">/</span> <span>{label}</span>
          </p>
          <div className="header-tools">
            <span className="header-email muted">{profile.user.email}</span>
            <ThemeSwitch />
            <span className="user-avatar" aria-hidden="true">
              {firstLetter(profile.user.email)}
            </span>
          </div>
        </header>
        <main className="workspace-page">
          <div className="page-heading">
            <div>
              <p className="eyebrow">
                {section === "overview" ? "ВАША ОПЕРАЦИОННАЯ КАРТИНА" : profile.tenant.name.toUpperCase()}
              </p>
              <h1>{label}</h1>
            </div>
            <button type="button" className="button secondary" disabled={busy} onClick={() => onOpen(section, true)}>
              {busy ? "Обновляем…" : "↻ Обновить"}
            </button>
          </div>
          <div className="shell-notices" ref={noticesRef}>
            {notices}
          </div>
          <div className="section-content" id="section-content" ref={contentRef} tabIndex={-1}>
            {content}
          </div>
        </main>
        <footer className="workspace-footer muted small">
          <span>
            <b>iv</b> · Technology that works.
          </span>
          {profile.isPlatformAdmin ? (
            <button type="button" className="link-button" onClick={() => onOpen("admin", false)}>
              Администрирование
            </button>
          ) : null}
          <span>Сервер: {formatDateTime(serverTime)}</span>
        </footer>
      </div>
    </div>
  );
}
