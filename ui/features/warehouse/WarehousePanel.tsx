import type { NativePrinter } from "../../shared/nativePrinter";
import type { PanelBaseProps } from "../../shared/panelProps";
import type { Role } from "../../shared/profile";
import { SectionPending } from "../../shared/ui/SectionPending";

export interface WarehousePanelProps extends PanelBaseProps {
  role: Role;
  userId: string;
  nativePrinter: NativePrinter;
  initialOrderId?: string;
  onCloseOrder?: () => void;
  closeOrderLabel?: string;
}

export default function WarehousePanel(_props: WarehousePanelProps) {
  return <SectionPending title="Склад и сканирование" />;
}
