export * from "./plugins";
export * from "./decision";
export * from "./knowledgeGraph";
export * from "./agentPacks";
export * from "./collaboration";
export * from "./extensionStore";
