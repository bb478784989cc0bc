import { describe, expect, it } from "vitest";
import {
  classifyProviderError,
  extractResetTimestamp,
  extractRetryAfterMs,
  isModelGoneError,
  isWorthAnotherAccount,
  providerHttpError,
  sanitizeError,
  switchReason,
} from "./errors";

describe("classifyProviderError", () => {
  it.each([
    ["", 402, "QUOTA_EXHAUSTED"],
    ["Your credit balance is too low to access the API", 400, "QUOTA_EXHAUSTED"],
    ["insufficient_quota: check your plan", undefined, "QUOTA_EXHAUSTED"],
    ["API key invalid or expired. Please update in Accounts settings.", undefined, "AUTHENTICATION_ERROR"],
    ["whatever", 401, "AUTHENTICATION_ERROR"],
    // A quota text wins over a later category's status.
    ["billing hard limit", 429, "QUOTA_EXHAUSTED"],
    ["Access denied (403). Check subscription", undefined, "PERMISSION_ERROR"],
    ["Rate limit reached for this account: slow down", undefined, "RATE_LIMITED"],
    ["", 429, "RATE_LIMITED"],
    ["Provider returned an empty model reply (EMPTY_RESPONSE)", undefined, "EMPTY_RESPONSE"],
    ["empty_response", undefined, "EMPTY_RESPONSE"],
    ["Request timed out after 10000 ms", undefined, "TIMEOUT"],
    ["TypeError: Failed to fetch", undefined, "NETWORK_ERROR"],
    ["connect ECONNREFUSED 127.0.0.1:1", undefined, "NETWORK_ERROR"],
    ["Stream interrupted: socket closed", undefined, "STREAM_INTERRUPTED"],
    ["Unexpected token < in JSON at position 0", undefined, "RESPONSE_PARSE_ERROR"],
    ['Model "x" is no longer available on this provider (model_not_found).', undefined, "MODEL_UNAVAILABLE"],
    ["this model has been decommissioned", 400, "MODEL_UNAVAILABLE"],
    ["Provider temporarily unavailable (503). Trying next account...", 503, "PROVIDER_UNAVAILABLE"],
    ["Zem Local LLM is not running.", undefined, "PROVIDER_UNAVAILABLE"],
    ["This model's maximum context length is 8192 tokens", 400, "INVALID_REQUEST"],
    ["tool_error in step 2", undefined, "TOOL_EXECUTION_ERROR"],
    ["something odd", 418, "UNKNOWN_PROVIDER_ERROR"],
  ])("%j (status %s) is %s", (message, status, category) => {
    expect(classifyProviderError(message, status as number | undefined)).toBe(category);
  });

  it.each([
    ['{"error": {"status" :  410}}', true],
    ["HTTP 410 Gone", true],
    ["model is deprecated", true],
    ["this model is unavailable for free users", true],
    ["HTTP 4100", false],
    ["rate limit", false],
  ])("model gone: %j → %s", (text, gone) => expect(isModelGoneError(text)).toBe(gone));
});

describe("retry and reset times", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    ["", { "retry-after": "30" }, 30_000],
    ["", { "Retry-After": "1.5" }, 1_500],
    ["", { "retry-after": "Sun, 01 Mar 2026 12:01:00 GMT" }, 60_000],
    ["Please retry after 20 seconds", {}, 20_000],
    ["retry in 2 minutes", {}, 120_000],
    ["retry-after: 750ms", {}, 750],
    ["try again later", {}, 60_000],
  ])("%j %j → %i ms", (message, headers, ms) => expect(extractRetryAfterMs(message, headers, now)).toBe(ms));

  it.each([
    ["", { "x-ratelimit-reset-requests": "1772366400" }, 1772366400_000],
    ["", { "x-ratelimit-reset": "1772366400123" }, 1772366400123],
    ["", { "x-ratelimit-reset": "2026-03-02T00:00:00Z" }, Date.parse("2026-03-02T00:00:00Z")],
    ["quota resets at 2026-03-05", {}, Date.parse("2026-03-05")],
    ["Limit reset on 2026-03-05T08:30:00Z", {}, Date.parse("2026-03-05T08:30:00Z")],
    ["no time given", {}, null],
  ])("%j %j → %s", (message, headers, at) => expect(extractResetTimestamp(message, headers, now)).toBe(at));
});

describe("error texts", () => {
  it.each([
    "Authorization: Bearer sk-proj-abcdefghijklmnop1234",
    'x-api-key: "sk-ant-api03-abcdefghijklmnopqrst"',
    "failed with key AIzaSyA1234567890abcdefghijklmnop",
    "token gho_16C7e42F292c6912E7710c838347Ae178B4a rejected",
  ])("hides the credential in %j", (text) => {
    const out = sanitizeError(text);
    expect(out).toContain("[REDACTED]");
    expect(out).not.toMatch(/sk-(?:proj|ant)|AIzaSy|gho_16|abcdefghijklmnop/);
  });

  it("cuts to 200 characters", () => expect(sanitizeError("x".repeat(500))).toHaveLength(200));

  it.each([
    [429, '{"error":{"message":"slow down"}}', /^Rate limit reached for this account: slow down\./],
    [429, '{"error":{"message":"out","code":"credit_balance_exhausted"}}', /^Quota exhausted \(credit_balance_exhausted\): out\./],
    [404, '{"error":{"code":"model_not_found"}}', /^Model "m1" is no longer available on this provider \(model_not_found\)/],
    [401, "{}", /^API key invalid or expired\. Please update in Accounts settings\.$/],
    [400, '{"error":{"message":"Invalid API key"}}', /^API key invalid or expired/],
    [403, "{}", /^Access denied \(403\)\./],
    [502, "bad gateway", /^Provider temporarily unavailable \(502\)\. Trying next account\.\.\.$/],
    [400, "", /^Request failed \(400\): no details\. Switching provider automatically\.$/],
  ])("HTTP %i %s", (status, body, sentence) => {
    const e = providerHttpError(status, body, "m1", { "retry-after": "5" });
    expect(e.message).toMatch(sentence);
    expect(e.status).toBe(status);
  });

  it("never repeats a key the provider echoed back", () => {
    const e = providerHttpError(400, '{"error":{"message":"bad request for sk-live-0123456789abcdefghij"}}', "m", {});
    expect(e.message).not.toContain("0123456789abcdefghij");
  });
});

describe("fallback decisions", () => {
  it.each([
    ["Rate limit reached", "RATE_LIMITED", "chat", true, "rate limit hit during chat"],
    ["Codex CLI requires an active workspace.", "UNKNOWN_PROVIDER_ERROR", "generate_plan", true, "CLI account needs an open workspace during generate_plan"],
    ["Model needs more RAM", "UNKNOWN_PROVIDER_ERROR", "Fix_Errors", true, "local model too large during fix_errors"],
    ["Invalid request shape", "INVALID_REQUEST", "chat", false, "retrying chat"],
  ] as const)("%j", (message, category, stage, worth, reason) => {
    expect(isWorthAnotherAccount(message, category)).toBe(worth);
    expect(switchReason(message, category, stage)).toBe(reason);
  });
});
