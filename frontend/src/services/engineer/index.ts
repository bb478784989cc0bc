export * from "./engine";
export * from "./intent";
export * from "./plan";
export * from "./blueprints";
export * from "./patches";
export * from "./staticPreview";
export * from "./monitor";
export { scaffoldProject, type ScaffoldResult } from "./scaffold";
export { desktopEngineerIO, connectedModelProvider } from "./host";
