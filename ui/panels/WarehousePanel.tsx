import type { WarehousePanelProps } from "../core/panelProps";
import { SectionPending } from "../core/SectionPending";

export default function WarehousePanel(_props: WarehousePanelProps) {
  return <SectionPending title="Склад и сканирование" />;
}
