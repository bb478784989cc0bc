// The companion's view of the safety switch: the one switch of the
// application (so pausing here pauses every automatic repair, in every
// window, and the other way round), with its per-incident attempt count of
// at most three and its call scopes against re-entry.
import { safetySwitch, type SafetySwitch } from "../security";

export class CompanionSafetySwitch {
  constructor(private readonly shared: SafetySwitch = safetySwitch) {}

  setAutonomousModificationsPaused(paused: boolean): void {
    this.shared.setPaused(paused);
  }
  isAutonomousModificationPaused(): boolean {
    return this.shared.isPaused;
  }
  registerAttempt(incidentId: string): { allowed: boolean; currentAttempts: number } {
    return this.shared.registerAttempt(incidentId);
  }
  getAttempts(incidentId: string): number {
    return this.shared.getAttempts(incidentId);
  }
  resetAttempts(incidentId?: string): void {
    this.shared.resetAttempts(incidentId);
  }
  enterCallScope(key: string): boolean {
    return this.shared.enterCallScope(key);
  }
  exitCallScope(key: string): void {
    this.shared.exitCallScope(key);
  }
  // Clears the counts and the scopes; a pause the user set stays set.
  clearAll(): void {
    this.shared.resetAttempts();
    this.shared.clearScopes();
  }
}

export const globalSafetySwitch = new CompanionSafetySwitch();
