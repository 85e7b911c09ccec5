// The store panel's state: the list, the form, the disconnect confirmation,
// the notices, and the runner that lets one action run at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf, type ServiceRequest } from "../../../shared/api";
import { useLatestAnswer } from "../../../shared/latest";
import { addStore, disconnectStore, fetchStores, replaceStore, syncStore } from "../api/stores";
import { STORE_TEXT } from "../texts";
import {
  EMPTY_FIELDS,
  editedStore,
  fieldsComplete,
  saveAllowed,
  type FormTarget,
  type StoreFields,
  type StoreList,
  type StoreRecord,
  syncEnd,
} from "./stores";

const CLOSED: FormTarget = { kind: "closed" };

/** How often a synchronisation running in the background is looked at (tests shorten it), and how many times. */
export const followTiming = { everyMs: 2000, atMost: 150 };

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The key fields are never kept longer than the form they were typed into. */
const withoutKeys = (fields: StoreFields): StoreFields => ({ ...EMPTY_FIELDS, name: fields.name });

export function useStorePanel(request: ServiceRequest, marketplace: string, owner: boolean, onSync?: () => Promise<void>) {
  const [list, setList] = useState<StoreList | null>(null);
  const [target, setTarget] = useState<FormTarget>(CLOSED);
  const [fields, setFields] = useState<StoreFields>(EMPTY_FIELDS);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  // Tested and set outside display updates: a second click that arrives
  // before busy is drawn is ignored.
  const inFlight = useRef(false);
  // One ticket per set of inputs (request, marketplace): nothing that was
  // started for earlier inputs, or before the panel went away, writes.
  const inputs = useLatestAnswer();
  // List answers: only the newest load writes, so an older answer arriving
  // late never replaces a newer list.
  const loads = useLatestAnswer();

  const loadInto = useCallback(
    async (sameInputs: () => boolean) => {
      const current = loads.begin(sameInputs);
      const answer = await fetchStores(request, marketplace);
      if (current()) setList(answer);
    },
    [request, marketplace, loads],
  );

  useEffect(() => {
    const sameInputs = inputs.begin();
    inFlight.current = false;
    setBusy(false);
    setList(null);
    setTarget(CLOSED);
    setConfirming(null);
    setFields(withoutKeys);
    setError("");
    setSuccess("");
    loadInto(sameInputs).catch((failure: unknown) => {
      if (sameInputs()) setError(messageOf(failure) || STORE_TEXT.loadFailed);
    });
    return () => inputs.drop();
  }, [inputs, loadInto]);

  const run = (action: (sameInputs: () => boolean) => Promise<void>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    const sameInputs = inputs.watch();
    setBusy(true);
    setError("");
    setSuccess("");
    void (async () => {
      try {
        await action(sameInputs);
        await loadInto(sameInputs);
      } catch (failure) {
        if (sameInputs()) setError(messageOf(failure) || STORE_TEXT.actionFailed);
        await loadInto(sameInputs).catch(() => undefined);
      } finally {
        if (sameInputs()) {
          inFlight.current = false;
          setBusy(false);
        }
      }
    })();
  };

  const edited = editedStore(list, target);
  const canSave = saveAllowed(owner, list, target);
  const ready = canSave && fields.name.trim() !== "" && fieldsComplete(marketplace, fields);

  const openForm = (store: StoreRecord | null) => {
    setTarget(store ? { kind: "store", id: store.id } : { kind: "new" });
    setFields({ ...EMPTY_FIELDS, name: store ? store.name : "" });
    setConfirming(null);
    setError("");
    setSuccess("");
  };

  const closeForm = () => {
    setTarget(CLOSED);
    setFields(EMPTY_FIELDS);
  };

  const save = () => {
    if (!ready || target.kind === "closed") return;
    const sent = { ...fields };
    const name = sent.name.trim();
    run(async () => {
      if (target.kind === "store") await replaceStore(request, marketplace, target.id, sent);
      else await addStore(request, marketplace, sent);
      closeForm();
      // With synchronisation off at the service there is nothing to start: the text does not ask for it.
      setSuccess(list?.enabled === false ? STORE_TEXT.savedSyncOff(name) : STORE_TEXT.saved(name));
    });
  };

  // A synchronisation longer than the service waits goes on in the
  // background: the panel says so, follows it in the list to its end, and
  // only then reports its result and refreshes the workspace.
  const follow = async (store: StoreRecord, sameInputs: () => boolean) => {
    for (let round = 0; round < followTiming.atMost; round++) {
      await pause(followTiming.everyMs);
      if (!sameInputs()) return false;
      const answer = await fetchStores(request, marketplace);
      if (!sameInputs()) return false;
      setList(answer);
      const end = syncEnd(store, answer.stores.find((item) => item.id === store.id));
      if (end.kind === "running") continue;
      if (end.kind === "failed") {
        setSuccess("");
        throw new Error(end.message);
      }
      return end.kind === "done";
    }
    return false;
  };

  const sync = (store: StoreRecord) =>
    run(async (sameInputs) => {
      if ((await syncStore(request, marketplace, store.id)) === "running") {
        setSuccess(STORE_TEXT.running(store.name));
        if (!(await follow(store, sameInputs))) return;
      }
      setSuccess(STORE_TEXT.synced(store.name));
      if (onSync) await onSync();
    });

  const askDisconnect = (store: StoreRecord) => {
    setConfirming(store.id);
    closeForm();
    setSuccess("");
  };

  const disconnect = (store: StoreRecord) =>
    run(async () => {
      await disconnectStore(request, marketplace, store.id);
      setConfirming(null);
      setSuccess(STORE_TEXT.disconnectedDone(store.name));
    });

  return {
    list,
    target,
    edited,
    fields,
    setFields,
    confirmingStore: list?.stores.find((store) => store.id === confirming) ?? null,
    busy,
    error,
    success,
    canSave,
    ready,
    refresh: () => run(async () => undefined),
    openForm,
    closeForm,
    save,
    sync,
    askDisconnect,
    cancelDisconnect: () => setConfirming(null),
    disconnect,
  };
}
