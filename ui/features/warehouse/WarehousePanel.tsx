import type { WarehousePanelProps } from "../../shared/panelProps";
import { SectionPending } from "../../shared/SectionPending";

export default function WarehousePanel(_props: WarehousePanelProps) {
  return <SectionPending title="Склад и сканирование" />;
}
