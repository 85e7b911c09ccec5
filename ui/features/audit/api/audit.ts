// The audit call of the service: GET "/audit", a list read by readAudit.
export const AUDIT_PATH = "/audit";
