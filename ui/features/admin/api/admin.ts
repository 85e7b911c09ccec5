// The administration calls, one per route, each with its answer reader. A user id comes from the service
// and is still encoded, so that none can reach another path.
import { postJson, type ServiceRequest } from "../../../shared/api";
import { readRows, type AccessAction, type ListSection, type Row } from "../model/lists";
import { readServiceState, type ServiceState } from "../model/operations";
import { readRegistration, readReleases, type Registration, type Release, type ReleasesData } from "../model/releases";

export const fetchServiceState = async (call: ServiceRequest): Promise<ServiceState> =>
  readServiceState(await call("/admin/operations"));

export const fetchPage = async (call: ServiceRequest, section: ListSection, page: number): Promise<Row[]> =>
  readRows(await call(`/admin/${section}?page=${page}`));

export async function changeAccess(call: ServiceRequest, id: string, action: AccessAction, reason: string): Promise<void> {
  await call(`/admin/users/${encodeURIComponent(id)}/${action}`, postJson({ reason }));
}

export const fetchReleases = async (call: ServiceRequest): Promise<ReleasesData> => readReleases(await call("/admin/releases"));

export const verifyRelease = async (call: ServiceRequest, release: Release): Promise<Registration> =>
  readRegistration(await call("/admin/releases/verify", postJson({ version: release.version, sha256: release.sha256 })));
