export type AccountStatus = "active" | "limited" | "quota-exhausted" | "error" | "invalid-key" | "disabled";

export interface Account {
  id: string;
  provider: string;
  label: string;
  apiKey?: string;
  baseUrl?: string;
  model?: string;
  imageModel?: string;
  imageBaseUrl?: string;
  videoModel?: string;
  ttsModel?: string;
  lipsyncModel?: string;
  musicModel?: string;
  status: AccountStatus;
  requests: number;
  attempts: number;
  errors: number;
  limitHits: number;
  _streak: number;
  lastUsed?: number;
  lastError?: string;
  benchedAt?: number;
  retryAfterMs?: number;
  quotaResetAt?: number;
  tokensIn: number;
  tokensOut: number;
  costUsd: number;
  periodStart?: string;
  periodTokens?: number;
  periodEstimatedStart?: string;
  periodEstimatedTokens?: number;
  dayStart?: string;
  dayRequests?: number;
  dayTokens?: number;
  liveLimits?: unknown;
}

export interface Health {
  latencyMs: number;
  requests: number;
  errors: number;
  errorRate: number;
  healthy: boolean;
}

export type Stage = "chat" | "analyze_prompt" | "generate_plan" | "fix_errors" | "vision" | string;

export interface RouteOptions {
  stage?: Stage;
  routingMode?: "auto" | "manual";
  routingPreference?: "auto-smart" | "auto-economy" | "local-first";
  lockedAccountId?: string;
  lockedModel?: string;
  excludeAccountIds?: string[];
  workspaceRoot?: string;
  sandboxMode?: string;
  cliModel?: string;
  currentProject?: { path?: string } | null;
  retryCount?: number;
  autoRoute?: boolean;
  autoFallback?: boolean;
  noFallback?: boolean;
}

export interface Route {
  account: Account | null;
  accountId: string;
  accountLabel: string;
  provider: string;
  providerLabel: string;
  model: string;
  stage: string;
  stageLabel: string;
  tier: "low" | "medium" | "high";
  baseTier: "low" | "medium" | "high";
  routingMode: "auto" | "manual";
  routingPreference: string;
  fitRank?: number;
  errorRank?: number;
  latencyRank?: number;
  costRank?: number;
  qualityRank?: number;
  switchedFrom?: string;
  switchedFromLabel?: string;
  useLocalTemplate?: boolean;
  local?: boolean;
  reason?: string;
  error?: string;
  selectionReason?: string;
}
