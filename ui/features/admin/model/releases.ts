// The releases section's data, read strictly from GET /admin/releases and POST /admin/releases/verify,
// and the texts drawn from them.
import { API_TEXT, ApiConnectionError, asRecord } from "../../../shared/api";
import { RELEASES_TEXT as T, fill } from "../texts";

export interface Release {
  version: string;
  filename: string;
  bytes: number;
  sha256: string;
  publicKeyFingerprint: string;
}

export interface RegistryEntry extends Release {
  firstVerifiedAt: string;
  lastVerifiedAt: string;
}

export interface CurrentInstaller {
  status: string;
  message: string;
  checkedAt: string;
  release: Release | null;
}

export interface ReleasesData {
  current: CurrentInstaller;
  items: RegistryEntry[];
}

export interface Registration {
  registered: boolean;
  version: string;
}

function unreadable(): never {
  throw new ApiConnectionError(API_TEXT.unreadable);
}

const text = (record: Record<string, unknown>, key: string): string => {
  const value = record[key];
  return typeof value === "string" ? value : unreadable();
};

function readRelease(value: unknown): Release {
  const record = asRecord(value) ?? unreadable();
  const bytes = record.bytes;
  if (typeof bytes !== "number" || !Number.isInteger(bytes) || bytes < 0) return unreadable();
  return {
    version: text(record, "version"),
    filename: text(record, "filename"),
    bytes,
    sha256: text(record, "sha256"),
    publicKeyFingerprint: text(record, "publicKeyFingerprint"),
  };
}

export function readReleases(value: unknown): ReleasesData {
  const body = asRecord(value) ?? unreadable();
  const current = asRecord(body.current) ?? unreadable();
  if (!Array.isArray(body.items)) return unreadable();
  // Details count only for a verified installer; whatever else comes with another status is not shown.
  const release =
    current.status === "verified" && current.release !== undefined && current.release !== null
      ? readRelease(current.release)
      : null;
  return {
    current: { status: text(current, "status"), message: text(current, "message"), checkedAt: text(current, "checkedAt"), release },
    items: body.items.map((raw) => {
      const entry = asRecord(raw) ?? unreadable();
      return { ...readRelease(entry), firstVerifiedAt: text(entry, "firstVerifiedAt"), lastVerifiedAt: text(entry, "lastVerifiedAt") };
    }),
  };
}

export function readRegistration(value: unknown): Registration {
  const body = asRecord(value) ?? unreadable();
  const release = asRecord(body.release) ?? unreadable();
  if (typeof body.registered !== "boolean") return unreadable();
  return { registered: body.registered, version: text(release, "version") };
}

/** The installer that may be checked and registered: a verified one with its details. */
export const verifiedRelease = (current: CurrentInstaller): Release | null =>
  current.status === "verified" ? current.release : null;

export function currentStatusText(current: CurrentInstaller): string {
  if (verifiedRelease(current)) return T.verified;
  return current.status === "invalid" ? T.invalid : T.unavailable;
}

export const registrationText = (result: Registration) =>
  fill(result.registered ? T.registered : T.rechecked, { version: result.version });
