// What the terminal benchmark loads, bundled for Node.
export { EscapeFilter } from "../src/lib/escapes";
