// A failed turn as one line the user can act on.
import { errorText } from "../../lib/invoke";

const FREE_TIER = /generate_?content_?free_?tier|free[_ -]?tier.*generate.?content|generatecontent.*free.?tier/i;

function modelOf(message: string): string {
  const m = /model[:=\s"']+([A-Za-z0-9._-]+)/i.exec(message) ?? /(gemini-[A-Za-z0-9._-]+)/i.exec(message);
  // A sentence's full stop is not part of the name.
  return m ? m[1].replace(/[.-]+$/, "") : "this model";
}

export function describeCliError(error: unknown): string {
  const message = errorText(error).trim();
  if (/\b503\b|currently experiencing high demand/i.test(message)) {
    return "Service busy (503): The provider could not serve this model. Retry later or select another model.";
  }
  if (FREE_TIER.test(message)) {
    const model = modelOf(message);
    if (/limit:\s*0\b/i.test(message)) {
      return `Quota or rate limit (429): Your project has no free-tier quota for ${model}. Select a model with available quota in your project.`;
    }
    const retry = /retry in\s+([0-9.]+)\s*s/i.exec(message);
    if (/per.?minute|PerMinute/i.test(message) && retry) {
      return `Quota or rate limit (429): ${model} reached its requests-per-minute limit. Wait at least ${Math.ceil(Number(retry[1]))} seconds before retrying.`;
    }
  }
  let category = "CLI error";
  if (/quota|rate.?limit|usage limit|\b429\b/i.test(message)) category = "Quota or rate limit";
  else if (/not (?:logged|signed) in|sign in|\bauth|unauthori[sz]ed|\b401\b/i.test(message)) category = "Login or authorization";
  else if (/network|fetch failed|connection refused|\bdns\b|ENOTFOUND|ECONN/i.test(message)) category = "Network";
  else if (/unexpected argument|unknown (?:option|argument)|unrecogni[sz]ed (?:option|argument)|unsupported version/i.test(message)) category = "CLI version or options";
  return `${category}: ${message}`;
}
