export * from "./ads";
export * from "./footage";
export * from "./creator";
export * from "./clipStore";
export * from "./website";
export * from "./handoff";
export { applyConsistency } from "../creator/service";
export { createCreatorRuntime, makeTitleCard } from "../creator/runtime";
