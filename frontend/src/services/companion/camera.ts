// The front camera for the companion's views (the eyes, the prompter),
// opened only when the user asks; a failure reads in plain words.
export async function openFrontCamera(width: number, height: number): Promise<MediaStream> {
  if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) throw new Error(cameraError(null));
  try {
    return await navigator.mediaDevices.getUserMedia({ video: { facingMode: "user", width, height }, audio: false });
  } catch (e) {
    throw new Error(cameraError(e));
  }
}

export function cameraError(e: unknown): string {
  const name = (e as { name?: string } | null)?.name ?? "";
  const why =
    e === null
      ? "this window has no camera access"
      : name === "NotAllowedError" || name === "SecurityError"
        ? "camera access was refused"
        : name === "NotFoundError" || name === "OverconstrainedError"
          ? "no camera was found"
          : name === "NotReadableError" || name === "AbortError"
            ? "the camera is in use by another application or could not be read"
            : e instanceof Error && e.message
              ? e.message
              : String(e);
  return `Camera could not start: ${why}`;
}
