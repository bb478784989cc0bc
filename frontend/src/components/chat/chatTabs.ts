// Tabs beside "CHAT" in the chat panel's header: the command-line agents
// (Claude Code, Codex, Gemini), each over the one account manager.
import { createElement, type ComponentType } from "react";
import { CLI_TABS } from "../cli";
import { accountManager } from "../../services/providers/AccountManager";

export interface ChatPanelTab {
  id: string;
  // Shown in upper case in the header ("CODEX", "CLAUDE CODE", "GEMINI").
  label: string;
  Component: ComponentType<{ workspacePath: string }>;
}

export const EXTRA_CHAT_TABS: ChatPanelTab[] = CLI_TABS.map(({ id, label, Component }) => ({
  id,
  label,
  Component: ({ workspacePath }: { workspacePath: string }) =>
    createElement(Component, { manager: accountManager(), workspaceRoot: workspacePath || null }),
}));
