// The store calls of the service, one per endpoint of a marketplace's base path.
import { ApiRequestError, postJson, type ServiceRequest } from "../../../shared/api";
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

/**
 * "done" only for a finished synchronisation; "running" when the service
 * stopped waiting for it and it goes on in the background (409
 * sync_running), which is neither a success nor a failure yet.
 */
export async function syncStore(call: ServiceRequest, marketplace: string, id: string): Promise<"done" | "running"> {
  try {
    readSyncAnswer(await call(`${storePath(marketplace, id)}/sync`, { method: "POST" }));
    return "done";
  } catch (failure) {
    if (failure instanceof ApiRequestError && failure.status === 409 && failure.code === "sync_running") return "running";
    throw failure;
  }
}
