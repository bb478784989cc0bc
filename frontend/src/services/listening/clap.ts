// Two claps in quick succession start or stop the presence mode. A clap is
// a short burst well above the room's own level, so the baseline follows
// the room and never the claps.

export const CLAP_MIN_LEVEL = 0.075;
export const CLAP_RATIO = 3.1;
export const CLAP_GAP_MIN_MS = 140;
export const CLAP_GAP_MAX_MS = 850;
export const CLAP_REFRACTORY_MS = 1_700;
const BASELINE_READINGS = 32;
// Readings the room needs before any burst counts, and the longest burst
// that is still a clap rather than a loud room.
const WARM_UP_READINGS = 8;
const MAX_BURST_READINGS = 5;

export class ClapDetector {
  private readings: number[] = [];
  private lastClapAt: number | null = null;
  private lastTriggerAt = -Infinity;
  private burst = 0;

  baseline(): number {
    if (!this.readings.length) return 0.001;
    const sorted = [...this.readings].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    return Math.max(0.001, median);
  }

  // One reading; true when it completes a double clap.
  push(level: number, now: number): boolean {
    if (!Number.isFinite(level)) return false;
    const loud = level >= CLAP_MIN_LEVEL && level >= CLAP_RATIO * this.baseline();
    this.burst = loud ? this.burst + 1 : 0;
    // A room that is loud for longer than a clap lasts is the room's level.
    const clap = loud && this.readings.length >= WARM_UP_READINGS && this.burst <= MAX_BURST_READINGS;
    if (!clap) {
      if (!loud || this.burst > MAX_BURST_READINGS || this.readings.length < WARM_UP_READINGS) {
        this.readings.push(level);
        if (this.readings.length > BASELINE_READINGS) this.readings.shift();
      }
      return false;
    }
    const previous = this.lastClapAt;
    this.lastClapAt = now;
    if (previous === null) return false;
    const gap = now - previous;
    if (gap < CLAP_GAP_MIN_MS) {
      // The same clap's ringing: keep the first reading as its time.
      this.lastClapAt = previous;
      return false;
    }
    if (gap > CLAP_GAP_MAX_MS || now - this.lastTriggerAt < CLAP_REFRACTORY_MS) return false;
    this.lastTriggerAt = now;
    this.lastClapAt = null;
    return true;
  }
}
