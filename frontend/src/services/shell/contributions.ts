// What the features hand the engines below them, once per page at start.
// An engine declares what it needs (the agents' skills, sub-agent swarm,
// teams and project scaffold; the chat's template builder) and never
// imports the feature that answers it: each feature plugs in here. Every
// part loads when it is first used, so a window that never needs one never
// loads it.
import { contributeToAgents } from "../agents/contributions";
import { installTemplateBuilder, type TemplateBuilder } from "../chat/templateBuilder";
import { accountServiceConfigured, zemAuth } from "../auth";
import { isMainWindow } from "../auth/tokenStore";
import { keyTransportRefusal } from "../auth/keys";
import { accountServiceBases } from "../auth/request";
import { installAccountCloud } from "../providers/accountCloud";
import { isFurtherWindow } from "../../lib/windowControls";
import { installOrchestration } from "./orchestrationEngines";

export function installServiceContributions(): void {
  contributeToAgents("skills", async () => (await import("../skills/agentSource")).registrySkillSource);
  contributeToAgents("swarm", async () => (await import("../orchestration/swarm")).defaultSwarmManager());
  contributeToAgents("teams", async () => (await import("../orchestration/teams")).agentTeams);
  contributeToAgents("scaffold", async () => (await import("../engineer/scaffold")).scaffoldProject);
  contributeToAgents("templates", async () => {
    const { AGENT_TEMPLATES, getAgentTemplate } = await import("../orchestration/catalogues");
    return { getTemplate: getAgentTemplate, listTemplates: () => AGENT_TEMPLATES };
  });
  contributeToAgents("scraper", async () => {
    const s = await import("../integrations/scraper");
    return { uiUrl: () => s.scraperLocalUrl(), status: () => s.getScraperStatus(), check: (url) => s.checkScraperTarget(url), scrape: (args) => s.triggerScraperJob(args) };
  });
  contributeToAgents("screenGuide", async () => {
    const { getScreenGuide } = await import("../companion/screenGuide");
    const g = getScreenGuide();
    return { open: () => g.openOverlay(), setTarget: (t) => g.setTarget(t), target: () => g.getSnapshot().target, execute: () => g.executeCurrentTarget() };
  });
  // The companion's orchestrator, the bots' project builder and the main
  // window's answers to the other windows.
  installOrchestration();
  installTemplateBuilder(lazyTemplateBuilder(async () => (await import("../templateBuilder/chat")).chatTemplateBuilder));
  // The model router's view of the user's Zemora account.
  installAccountCloud({
    configured: accountServiceConfigured,
    signedIn: () => zemAuth.signedIn,
    identity: () => (zemAuth.signedIn && zemAuth.user?.id ? String(zemAuth.user.id) : null),
    syncsHere: () => isMainWindow() && !isFurtherWindow(),
    onChange: (listener) => zemAuth.on(() => listener()),
    getAPIKey: (provider) => zemAuth.getAPIKey(provider),
    chat: (body, signal) => zemAuth.proxyChat(body, signal),
    chatStream: (body, onToken, signal, onUsage) => zemAuth.proxyChatStream(body, onToken, signal, onUsage),
    compatible: (body, signal) => zemAuth.proxyCompatibleRaw(body, signal),
    providerLimits: (body) => zemAuth.providerLimits(body),
    loadAccounts: () => zemAuth.loadProviderAccounts({ force: true }),
    saveAccounts: (accounts) => zemAuth.saveProviderAccounts(accounts),
    // The session's token goes only where a key may: https or this computer.
    relaySession: () => {
      const [base] = accountServiceBases();
      if (!base || !zemAuth.signedIn || !zemAuth.token) return null;
      const refused = keyTransportRefusal([base]);
      return refused ? { refused } : { base, token: zemAuth.token };
    },
  });
}

// Until its first conversation loads the builder, none is open: there is
// nothing to answer or to cancel.
function lazyTemplateBuilder(load: () => Promise<TemplateBuilder>): TemplateBuilder {
  let loaded: TemplateBuilder | null = null;
  const builder = async () => (loaded ??= await load());
  return {
    startTemplateBuilder: async (description) => (await builder()).startTemplateBuilder(description),
    continueTemplateBuilder: async (answer) => (await builder()).continueTemplateBuilder(answer),
    cancelTemplateBuilder: () => loaded?.cancelTemplateBuilder(),
    isBuilderActive: () => loaded?.isBuilderActive() ?? false,
  };
}
