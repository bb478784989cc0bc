// The notification beep: an 880 Hz sine tone whose gain falls from 0.08 to
// 0.001 over 0.18 s. Silent where the page has no audio.
let context: AudioContext | null = null;

export function playBeep(): void {
  try {
    const Ctor = (window as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctor) return;
    context ??= new Ctor();
    const t = context.currentTime;
    const osc = context.createOscillator();
    const gain = context.createGain();
    osc.type = "sine";
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.08, t);
    gain.gain.exponentialRampToValueAtTime(0.001, t + 0.18);
    osc.connect(gain).connect(context.destination);
    osc.start(t);
    osc.stop(t + 0.18);
  } catch {
    // No audio: no beep.
  }
}
