// Tabs beside "CHAT" in the chat panel's header. A command-line agent tab
// adds itself here with one entry; the list is empty until one does.
import type { ComponentType } from "react";

export interface ChatPanelTab {
  id: string;
  // Shown in upper case in the header ("CODEX", "CLAUDE CODE", "GEMINI").
  label: string;
  Component: ComponentType<{ workspacePath: string }>;
}

export const EXTRA_CHAT_TABS: ChatPanelTab[] = [];
