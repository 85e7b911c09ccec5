// The platform's support desk inside the administration panel: the support panel in its administrative
// mode, fetched the first time the section is shown. The shell hands it to the administration panel,
// which cannot import another feature itself.
import type { SupportPanelProps } from "../features/support/SupportPanel";
import type { ServiceRequest } from "../shared/api";
import { LazyPanel, type PanelLoader } from "../shared/ui/LazyPanel";

const loadSupport: PanelLoader<SupportPanelProps> = () => import("../features/support/SupportPanel");

export function SupportDesk({ request, revision }: { request: ServiceRequest; revision?: number }) {
  return <LazyPanel load={loadSupport} props={{ request, administrative: true, revision }} />;
}
