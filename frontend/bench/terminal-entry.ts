// What the terminal benchmark loads, bundled for Node.
export { EscapeFilter } from "../src/lib/escapes";
export { TerminalOutput } from "../src/components/terminal/terminalOutput";
