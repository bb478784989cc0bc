// Questions the shell asks in the page itself (save / discard / cancel and
// the like): one at a time, each answered by one of its choices. Escape or
// the backdrop answers with the choice marked `cancel`.
import { create } from "zustand";

export interface PromptChoice {
  id: string;
  label: string;
  primary?: boolean;
  cancel?: boolean;
}

export interface Prompt {
  title: string;
  message: string;
  choices: PromptChoice[];
}

interface Pending extends Prompt {
  answer: (id: string) => void;
}

interface PromptState {
  current: Pending | null;
  queue: Pending[];
  answer(id: string): void;
}

export const usePrompt = create<PromptState>((set, get) => ({
  current: null,
  queue: [],
  answer(id) {
    const { current, queue } = get();
    if (!current) return;
    const [next, ...rest] = queue;
    set({ current: next ?? null, queue: rest });
    current.answer(id);
  },
}));

export function cancelChoice(p: Prompt): string {
  return (p.choices.find((c) => c.cancel) ?? p.choices[p.choices.length - 1]).id;
}

// Resolves with the id of the choice the user took.
export function ask(prompt: Prompt): Promise<string> {
  return new Promise((resolve) => {
    const pending: Pending = { ...prompt, answer: resolve };
    const { current, queue } = usePrompt.getState();
    if (!current) usePrompt.setState({ current: pending });
    else usePrompt.setState({ queue: [...queue, pending] });
  });
}

export const SAVE_CHOICES: PromptChoice[] = [
  { id: "save", label: "Save", primary: true },
  { id: "discard", label: "Don't Save" },
  { id: "cancel", label: "Cancel", cancel: true },
];
