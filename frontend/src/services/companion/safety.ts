// The companion's view of the safety switch. The pause is the one landed
// switch's (so pausing here pauses every autonomous repair and the other way
// round); the per-incident attempt count and the call scopes are asked for
// synchronously by the companion's repair loop, so they are kept here, with
// the landed limit of three attempts.
import { MAX_REPAIR_ATTEMPTS, safetySwitch } from "../orchestration/health";

export class CompanionSafetySwitch {
  private readonly attempts = new Map<string, number>();
  private readonly scopes = new Set<string>();

  setAutonomousModificationsPaused(paused: boolean): void {
    safetySwitch.setPaused(paused);
  }
  isAutonomousModificationPaused(): boolean {
    return safetySwitch.isPaused;
  }
  registerAttempt(incidentId: string): { allowed: boolean; currentAttempts: number } {
    const n = (this.attempts.get(incidentId) ?? 0) + 1;
    this.attempts.set(incidentId, n);
    return { allowed: n <= MAX_REPAIR_ATTEMPTS && !safetySwitch.isPaused, currentAttempts: n };
  }
  getAttempts(incidentId: string): number {
    return this.attempts.get(incidentId) ?? 0;
  }
  resetAttempts(incidentId?: string): void {
    if (incidentId === undefined) this.attempts.clear();
    else this.attempts.delete(incidentId);
  }
  enterCallScope(key: string): boolean {
    if (this.scopes.has(key)) return false;
    this.scopes.add(key);
    return true;
  }
  exitCallScope(key: string): void {
    this.scopes.delete(key);
  }
  clearAll(): void {
    this.attempts.clear();
    this.scopes.clear();
    safetySwitch.resetAttempts();
  }
}

export const globalSafetySwitch = new CompanionSafetySwitch();
