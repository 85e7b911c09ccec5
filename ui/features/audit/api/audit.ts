import type { ServiceRequest } from "../../../shared/api";
import { readAudit, type AuditEntry } from "../model/audit";

export const fetchAudit = async (call: ServiceRequest): Promise<AuditEntry[]> => readAudit(await call("/audit"));
