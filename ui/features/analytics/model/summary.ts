// The service's summary as the panel reads it, and the few figures the panel derives from it.
import { ApiConnectionError, API_TEXT, asRecord, readList } from "../../../shared/api";
import { ANALYTICS_TEXT as T } from "../texts";

export interface Summary {
  asOf: string;
  orders: { total: number; new: number; picking: number; packed: number; overdue: number; unassigned: number };
  openIssues: number;
  operations: number;
  scans: { result: string; total: number }[];
  printing: { status: string; total: number }[];
  byWarehouse: { warehouseId: string; name: string; active: boolean; total: number; open: number }[];
  processing?: {
    medianPickingSeconds: number | null;
    recordedCompletions: number;
    onTime: number;
    packedOrders: number;
    timedOrders: number;
  };
}

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const text = (value: unknown) => (typeof value === "string" ? value : "");

export function readSummary(value: unknown): Summary {
  const r = asRecord(value);
  const orders = asRecord(r?.orders);
  if (!r || !orders) throw new ApiConnectionError(API_TEXT.unreadable);
  const p = asRecord(r.processing);
  const median = p?.medianPickingSeconds;
  return {
    asOf: text(r.asOf),
    orders: {
      total: count(orders.total),
      new: count(orders.new),
      picking: count(orders.picking),
      packed: count(orders.packed),
      overdue: count(orders.overdue),
      unassigned: count(orders.unassigned),
    },
    openIssues: count(r.openIssues),
    operations: count(r.operations),
    scans: readList(r.scans ?? []).map((s) => ({ result: text(s.result), total: count(s.total) })),
    printing: readList(r.printing ?? []).map((s) => ({ status: text(s.status), total: count(s.total) })),
    byWarehouse: readList(r.byWarehouse ?? []).map((w) => ({
      warehouseId: text(w.warehouseId),
      name: text(w.name),
      active: w.active !== false,
      total: count(w.total),
      open: count(w.open),
    })),
    ...(p
      ? {
          processing: {
            medianPickingSeconds: typeof median === "number" && Number.isFinite(median) ? median : null,
            recordedCompletions: count(p.recordedCompletions),
            onTime: count(p.onTime),
            packedOrders: count(p.packedOrders),
            timedOrders: count(p.timedOrders),
          },
        }
      : {}),
  };
}

export function scanFigures(scans: Summary["scans"]) {
  const attempts = scans.reduce((sum, s) => sum + s.total, 0);
  const mismatches = scans.filter((s) => s.result !== "matched").reduce((sum, s) => sum + s.total, 0);
  // One digit after a point: 5 of 40 → " (12.5%)".
  const share = attempts > 0 ? ` (${((100 * mismatches) / attempts).toFixed(1)}%)` : "";
  return { attempts, mismatches, share };
}

const minutes = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });
const percent = new Intl.NumberFormat("ru-RU", { style: "percent", maximumFractionDigits: 1 });

export function medianText(seconds: number | null): string {
  if (seconds === null) return T.noMeasure;
  // 59.6 s rounds to "60 с": the unit follows the measured value, not the rounded one.
  if (seconds < 60) return `${Math.round(seconds)} с`;
  return `${minutes.format(seconds / 60)} мин`;
}

export function onTimeText(onTime: number, recorded: number): string {
  return recorded === 0 ? T.noData : percent.format(onTime / recorded);
}

export const printLabel = (status: string) => (Object.hasOwn(T.printStatus, status) ? T.printStatus[status] : status);
