// The versions the creator service recorded for one resource, newest first.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { creatorService } from "../../../services/creator/service";

export const NO_VERSIONS = "No versions yet — generate once to start history.";

interface Version {
  id?: unknown;
  filePath?: unknown;
  file_path?: unknown;
  createdAt?: unknown;
  created_at?: unknown;
  resourceId?: unknown;
}

export function VersionHistory({ resourceType, resourceIds, refresh = 0, label }: { resourceType: string; resourceIds: string[]; refresh?: number; label: string }) {
  const [versions, setVersions] = useState<Version[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ids = resourceIds.join("\n");
  useEffect(() => {
    let gone = false;
    setError(null);
    Promise.all(ids.split("\n").map((id) => creatorService.listVersions(resourceType, id)))
      .then((lists) => {
        if (gone) return;
        const all = lists.flatMap((l) => (Array.isArray(l) ? l : Array.isArray((l as { versions?: unknown })?.versions) ? (l as { versions: Version[] }).versions : [])) as Version[];
        all.sort((a, b) => String(b.createdAt ?? b.created_at ?? "").localeCompare(String(a.createdAt ?? a.created_at ?? "")));
        setVersions(all);
      })
      .catch((e) => !gone && setError(errorText(e)));
    return () => {
      gone = true;
    };
  }, [resourceType, ids, refresh]);
  return (
    <details className="zem-room-versions" data-version-history>
      <summary>{label}</summary>
      {error ? (
        <p className="zem-studio-error">{error}</p>
      ) : !versions ? (
        <p className="zem-room-muted">Loading…</p>
      ) : !versions.length ? (
        <p className="zem-room-muted">{NO_VERSIONS}</p>
      ) : (
        <ol>
          {versions.map((v, i) => (
            <li key={String(v.id ?? i)} data-version={String(v.id ?? "")}>
              {String(v.resourceId ?? "")} · {String(v.filePath ?? v.file_path ?? "")} {v.createdAt || v.created_at ? `· ${String(v.createdAt ?? v.created_at)}` : ""}
            </li>
          ))}
        </ol>
      )}
    </details>
  );
}
