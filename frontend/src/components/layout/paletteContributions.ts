// Commands other features add to the command palettes, beside the shell's
// own list and the menus: each feature hands in a source once, and the
// palettes ask every source for its commands each time they open.
export interface ContributedCommand {
  id: string;
  label: string;
  run: () => void;
}

const sources = new Map<string, () => readonly ContributedCommand[]>();

export function contributePaletteCommands(name: string, source: () => readonly ContributedCommand[]): void {
  sources.set(name, source);
}

export function contributedPaletteCommands(): ContributedCommand[] {
  return [...sources.values()].flatMap((source) => {
    try {
      return [...source()];
    } catch {
      // A source that cannot list its commands adds none.
      return [];
    }
  });
}
