// Bytes as base64 text. The bytes go to String.fromCharCode in slices, so a
// large buffer never passes too many arguments to one call.
export function encodeBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
