// What the provider benchmark loads, bundled for Node.
export { readNdjson, readSse } from "../src/lib/streamLines";
export { AccountManager } from "../src/services/providers/AccountManager";
