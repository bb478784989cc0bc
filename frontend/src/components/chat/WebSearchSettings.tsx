// The web search the agent's live answers use: a provider and its key. The
// key goes to the secure store and is never shown again, only whether one is set.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { hasSearchKey, readSearchProvider, saveSearchConfig, SEARCH_PROVIDERS, type SearchProvider } from "../../services/providers/webSearch";

export function WebSearchSettings() {
  const [provider, setProvider] = useState<SearchProvider>(readSearchProvider);
  const [key, setKey] = useState("");
  const [keySet, setKeySet] = useState(false);
  const [status, setStatus] = useState("");

  useEffect(() => {
    let live = true;
    void hasSearchKey(provider).then((v) => live && setKeySet(v)).catch(() => live && setKeySet(false));
    return () => {
      live = false;
    };
  }, [provider]);

  const save = async () => {
    try {
      await saveSearchConfig(provider, provider === "none" ? null : key);
      setKey("");
      setKeySet(await hasSearchKey(provider));
      setStatus("Saved.");
    } catch (e) {
      setStatus(errorText(e));
    }
  };

  return (
    <details data-chat-websearch>
      <summary>Web search</summary>
      <label>
        Provider{" "}
        <select aria-label="Web search provider" value={provider} onChange={(e) => setProvider(e.target.value as SearchProvider)}>
          {SEARCH_PROVIDERS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>{" "}
      {provider !== "none" && (
        <label>
          API key{" "}
          <input aria-label="Web search API key" type="password" autoComplete="off" value={key} placeholder={keySet ? "Saved — type to replace" : ""} onChange={(e) => setKey(e.target.value)} />
        </label>
      )}{" "}
      <button type="button" onClick={() => void save()}>
        Save
      </button>{" "}
      <span role="status">{status}</span>
    </details>
  );
}
