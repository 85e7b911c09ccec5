// The assembly queue: hot keys and reload, the filters, one page of orders and the pager.
import type { MouseEvent, RefObject } from "react";
import { formatDateTime, titleBelow } from "../../../shared/format";
import type { Page, QueueFilters, QueueOrder, Sort, Warehouse } from "../model/records";
import { queueRowLine, statusLabel, warehouseName } from "../model/rules";
import { QUEUE_TEXT, STATUS_LABELS } from "../texts";
import { Pager } from "./Pager";
import { LabelOptions } from "./LabelOptions";

export interface QueueProps {
  filters: QueueFilters;
  /** Changes one filter and returns to page 1. */
  onFilter: (change: Partial<Omit<QueueFilters, "page">>) => void;
  onPage: (page: number) => void;
  typed: string;
  onType: (text: string) => void;
  page: Page<QueueOrder>;
  warehouses: readonly Warehouse[];
  /** Workers always see only their own tasks and get no choice. */
  offerOnlyMine: boolean;
  hotKeysOn: boolean;
  onHotKeys: (on: boolean) => void;
  busy: boolean;
  onReload: () => void;
  onOpen: (orderId: string, opener: HTMLButtonElement) => void;
  searchRef: RefObject<HTMLInputElement | null>;
}

export function Queue(props: QueueProps) {
  const { filters, onFilter, page, warehouses, hotKeysOn, busy } = props;
  return (
    <section className="panel warehouse-queue" aria-labelledby="warehouse-queue-heading">
      <div className="warehouse-head">
        <div>
          <h2 id="warehouse-queue-heading">{QUEUE_TEXT.heading}</h2>
          <p className="muted">{QUEUE_TEXT.intro}</p>
          <p className="small muted">{QUEUE_TEXT.hotKeysHint}</p>
        </div>
        <div className="warehouse-tools">
          <label className="check">
            <input type="checkbox" checked={hotKeysOn} onChange={(event) => props.onHotKeys(event.target.checked)} />
            {QUEUE_TEXT.hotKeys}
          </label>
          <button type="button" className="button" disabled={busy} onClick={props.onReload}>
            {QUEUE_TEXT.reload + (hotKeysOn ? QUEUE_TEXT.reloadKey : "")}
          </button>
        </div>
      </div>

      <form
        className="warehouse-filters"
        onSubmit={(event) => {
          event.preventDefault();
          onFilter({ q: props.typed });
        }}
      >
        <label>
          {QUEUE_TEXT.search + (hotKeysOn ? QUEUE_TEXT.searchKey : "")}
          <input
            ref={props.searchRef}
            type="search"
            aria-label={QUEUE_TEXT.searchName}
            placeholder={QUEUE_TEXT.searchPlaceholder}
            maxLength={100}
            value={props.typed}
            onChange={(event) => props.onType(event.target.value)}
          />
        </label>
        <button type="submit" className="button">
          {QUEUE_TEXT.find}
        </button>
        <label>
          {QUEUE_TEXT.status}
          <select value={filters.status} onChange={(event) => onFilter({ status: event.target.value })}>
            <option value="">{QUEUE_TEXT.allStatuses}</option>
            <LabelOptions labels={STATUS_LABELS} />
          </select>
        </label>
        <label>
          {QUEUE_TEXT.warehouse}
          <select value={filters.warehouseId} onChange={(event) => onFilter({ warehouseId: event.target.value })}>
            <option value="">{QUEUE_TEXT.allWarehouses}</option>
            {warehouses.map((warehouse) => (
              <option key={warehouse.id} value={warehouse.id}>
                {warehouse.name + (warehouse.active ? "" : QUEUE_TEXT.archived)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {QUEUE_TEXT.sort}
          <select value={filters.sort} onChange={(event) => onFilter({ sort: event.target.value as Sort })}>
            <option value="due_asc">{QUEUE_TEXT.sortDue}</option>
            <option value="created_desc">{QUEUE_TEXT.sortCreated}</option>
          </select>
        </label>
        {props.offerOnlyMine ? (
          <label className="check">
            <input
              type="checkbox"
              checked={filters.onlyMine}
              onChange={(event) => onFilter({ onlyMine: event.target.checked })}
            />
            {QUEUE_TEXT.onlyMine}
          </label>
        ) : null}
      </form>

      <table className="warehouse-table">
        <thead>
          <tr>
            {QUEUE_TEXT.columns.map((column, index) => (
              <th key={index}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {page.items.map((order) => (
            <tr key={order.id}>
              <td>
                <b>{order.externalId}</b>
                <div className="small muted">{queueRowLine(order)}</div>
                {titleBelow(order.title, order.article) ? (
                  <div className="small muted queue-title">{titleBelow(order.title, order.article)}</div>
                ) : null}
              </td>
              <td>{warehouseName(warehouses, order.warehouseId)}</td>
              <td>{formatDateTime(order.dueAt)}</td>
              <td>{statusLabel(order.status)}</td>
              <td>
                <button
                  type="button"
                  className="button"
                  onClick={(event: MouseEvent<HTMLButtonElement>) => props.onOpen(order.id, event.currentTarget)}
                >
                  {QUEUE_TEXT.open}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {page.items.length === 0 ? <p className="muted">{QUEUE_TEXT.empty}</p> : null}
      <Pager
        name={QUEUE_TEXT.heading}
        page={filters.page}
        pageSize={page.pageSize}
        total={page.total}
        line={QUEUE_TEXT.pageLine(filters.page, page.total)}
        back={QUEUE_TEXT.back}
        next={QUEUE_TEXT.next}
        onPage={props.onPage}
      />
    </section>
  );
}
