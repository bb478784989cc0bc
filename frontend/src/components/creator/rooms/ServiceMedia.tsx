// A picture or voice clip the creator service keeps: an address the page
// may load directly is used as it is, anything else is fetched through the
// service's authenticated media route first.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { safeMediaSrc } from "../../../lib/safeUrls";
import { fetchMediaBlobUrl } from "../../../services/creator/service";

export function ServiceMedia({ path, kind, label }: { path: string; kind: "image" | "audio"; label: string }) {
  const [src, setSrc] = useState<string | null>(() => safeMediaSrc(path));
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const direct = safeMediaSrc(path);
    if (direct) return setSrc(direct);
    let made: string | null = null;
    let gone = false;
    setSrc(null);
    setError(null);
    fetchMediaBlobUrl(path)
      .then((u) => (gone ? URL.revokeObjectURL(u) : ((made = u), setSrc(u))))
      .catch((e) => !gone && setError(errorText(e)));
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  if (error) return <span className="zem-studio-error">{error}</span>;
  if (!src) return <span className="zem-room-muted">Loading…</span>;
  return kind === "image" ? <img className="zem-room-thumb" src={src} alt={label} /> : <audio controls src={src} aria-label={label} />;
}
