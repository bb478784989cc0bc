// Things the companion offers to do from its overview. Taking one sends its
// words through the chat as if the user had typed them; a dismissed one
// stays away (its id is kept in the popup's storage).
export interface Suggestion {
  id: string;
  title: string;
  prompt: string;
}

const SUGGESTIONS: readonly Suggestion[] = [
  { id: "focus-timer", title: "Start a 25 minute focus timer", prompt: "start a 25 minute focus timer" },
  { id: "roll-call", title: "Take the squad's roll call", prompt: "attendance" },
  { id: "explain-screen", title: "Explain what is on my screen", prompt: "what's on my screen?" },
  { id: "open-prompter", title: "Open the teleprompter", prompt: "open prompter" },
];

export function openSuggestions(dismissed: readonly string[], all: readonly Suggestion[] = SUGGESTIONS): Suggestion[] {
  const gone = new Set(dismissed);
  return all.filter((s) => !gone.has(s.id));
}
