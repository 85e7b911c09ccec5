import { formatDateTimeFull, formatNumber } from "../../../shared/format";
import type { ServiceRequest } from "../../../shared/api";
import { useReleases, type ReleasesState } from "../hooks/useReleases";
import { currentStatusText, type Release, type ReleasesData } from "../model/releases";
import { RELEASES_TEXT as T, fill } from "../texts";
import { SectionHeading } from "./SectionHeading";

function ReleaseTerms({ release }: { release: Release }) {
  return (
    <dl className="admin-terms">
      <dt>{T.version}</dt>
      <dd>{release.version}</dd>
      <dt>{T.file}</dt>
      <dd>{release.filename}</dd>
      <dt>{T.size}</dt>
      <dd>{fill(T.bytes, { bytes: formatNumber(release.bytes) })}</dd>
      <dt>{T.sha256}</dt>
      <dd>
        <code>{release.sha256}</code>
      </dd>
      <dt>{T.fingerprint}</dt>
      <dd>
        <code>{release.publicKeyFingerprint}</code>
      </dd>
    </dl>
  );
}

function Registry({ items }: { items: ReleasesData["items"] }) {
  if (items.length === 0) return <p className="muted">{T.registryEmpty}</p>;
  return (
    <div className="admin-table-wrap">
      <table className="admin-table admin-registry">
        <thead>
          <tr>
            <th>{T.version}</th>
            <th>{T.file}</th>
            <th>{T.sizeColumn}</th>
            <th className="admin-hash">{T.sha256}</th>
            <th className="admin-hash">{T.fingerprint}</th>
            <th>{T.firstCheck}</th>
            <th>{T.lastCheck}</th>
          </tr>
        </thead>
        <tbody>
          {items.map((item) => (
            <tr key={item.version}>
              <td>{item.version}</td>
              <td>{item.filename}</td>
              <td>{formatNumber(item.bytes)}</td>
              <td className="admin-hash">
                <code>{item.sha256}</code>
              </td>
              <td className="admin-hash">
                <code>{item.publicKeyFingerprint}</code>
              </td>
              <td>{formatDateTimeFull(item.firstVerifiedAt)}</td>
              <td>{formatDateTimeFull(item.lastVerifiedAt)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Confirmation({ releases, release }: { releases: ReleasesState; release: Release }) {
  return (
    <div className="admin-decision">
      <h4>{fill(T.confirmQuestion, { version: release.version })}</h4>
      <p>{T.confirmText}</p>
      <div className="admin-actions">
        <button type="button" className="button" disabled={releases.busy} onClick={() => void releases.check()}>
          {T.confirm}
        </button>
        <button type="button" className="button secondary" disabled={releases.busy} onClick={releases.closeConfirmation}>
          {T.cancel}
        </button>
      </div>
    </div>
  );
}

function ReleasesContent({ releases, data }: { releases: ReleasesState; data: ReleasesData }) {
  const { release } = releases;
  return (
    <>
      <h3>{T.currentTitle}</h3>
      <p>
        <b>{currentStatusText(data.current)}</b>
      </p>
      <p>{data.current.message}</p>
      <p className="muted">{fill(T.checkedAt, { checkedAt: formatDateTimeFull(data.current.checkedAt) })}</p>
      {release ? <ReleaseTerms release={release} /> : null}
      <h3>{T.registryTitle}</h3>
      <p className="muted">{T.registryText}</p>
      <Registry items={data.items} />
      <h3>{T.publishTitle}</h3>
      <p className="muted">{T.publishText}</p>
      <button
        type="button"
        className="button"
        disabled={releases.busy || release === null}
        onClick={releases.openConfirmation}
      >
        {T.register}
      </button>
      {releases.confirming && release ? <Confirmation releases={releases} release={release} /> : null}
    </>
  );
}

/** The installer offered on the server, the registry of checked versions and the check itself. */
export function ReleasesView({ request }: { request: ServiceRequest }) {
  const releases = useReleases(request);
  return (
    <section className="panel admin-releases" aria-label={T.title}>
      <SectionHeading title={T.title} refresh={T.refresh} busy={releases.busy} onRefresh={releases.refresh} />
      {releases.busy ? <p className="muted">{T.checking}</p> : null}
      {releases.error ? (
        <p role="alert" className="notice error">
          {releases.error}
        </p>
      ) : null}
      {releases.status ? (
        <p role="status" className="notice success">
          {releases.status}
        </p>
      ) : null}
      {releases.data ? <ReleasesContent releases={releases} data={releases.data} /> : null}
    </section>
  );
}
