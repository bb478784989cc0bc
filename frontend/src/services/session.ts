// The account session as the shell sees it. The sign-in Part installs the
// product account service here; until then a page counts as signed in with a
// local profile, so the shell shows at once.
export interface Profile {
  id: string;
  name: string;
  role?: string;
  isGuest?: boolean;
}

export type SessionState = { status: "restoring" } | { status: "signed-out" } | { status: "signed-in"; profile: Profile };

export interface AccountSessionService {
  current(): SessionState;
  subscribe(listener: (state: SessionState) => void): () => void;
}

const LOCAL_PROFILE: Profile = { id: "local", name: "Local user", isGuest: true };

const localService: AccountSessionService = {
  current: () => ({ status: "signed-in", profile: LOCAL_PROFILE }),
  subscribe: () => () => {},
};

let service: AccountSessionService = localService;
const swaps = new Set<() => void>();

export function installAccountSessionService(next: AccountSessionService): void {
  service = next;
  swaps.forEach((l) => l());
}

export function sessionService(): AccountSessionService {
  return service;
}

export function onSessionServiceChange(listener: () => void): () => void {
  swaps.add(listener);
  return () => swaps.delete(listener);
}

// The first-use overlays (welcome, onboarding) register here when they are
// due; the shell shows the first one that is.
export interface FirstUseOverlay {
  id: string;
  isDue(): boolean;
}

export const firstUseOverlays: FirstUseOverlay[] = [];
