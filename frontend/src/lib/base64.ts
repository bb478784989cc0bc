// Bytes as base64 text. The bytes go to String.fromCharCode in slices, so a
// large buffer never passes too many arguments to one call.
export function encodeBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// A blob (a file among them) as a data address; a read that fails rejects
// with the caller's own words for it.
export function blobToDataUrl(blob: Blob, failure: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(new Error(failure));
    reader.readAsDataURL(blob);
  });
}

// Base64 text as bytes; null when it is not base64.
export function decodeBase64(text: string): Uint8Array | null {
  try {
    return Uint8Array.from(atob(String(text ?? "").replace(/\s+/g, "")), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}
