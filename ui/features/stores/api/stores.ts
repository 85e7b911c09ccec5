// The store calls of the service, one per endpoint of a marketplace's base path.
import { postJson, type ServiceRequest } from "../../../shared/api";
import {
  basePath,
  credentialsBody,
  readStoreList,
  readSyncAnswer,
  storePath,
  type StoreFields,
  type StoreList,
} from "../model/stores";

export const fetchStores = async (call: ServiceRequest, marketplace: string): Promise<StoreList> =>
  readStoreList(await call(basePath(marketplace)));

export async function addStore(call: ServiceRequest, marketplace: string, fields: StoreFields): Promise<void> {
  await call(basePath(marketplace), postJson(credentialsBody(marketplace, fields)));
}

export async function replaceStore(call: ServiceRequest, marketplace: string, id: string, fields: StoreFields): Promise<void> {
  await call(storePath(marketplace, id), { method: "PUT", body: JSON.stringify(credentialsBody(marketplace, fields)) });
}

export async function disconnectStore(call: ServiceRequest, marketplace: string, id: string): Promise<void> {
  await call(storePath(marketplace, id), { method: "DELETE" });
}

/** Resolves only for a finished synchronisation. */
export async function syncStore(call: ServiceRequest, marketplace: string, id: string): Promise<void> {
  readSyncAnswer(await call(`${storePath(marketplace, id)}/sync`, { method: "POST" }));
}
