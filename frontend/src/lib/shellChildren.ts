// The shell plug-in's children as the terminal panel uses them: started
// through the scope, on a pseudo-terminal, with flow-controlled output.
export { spawnShell, loginShellRecord, type ShellChild, type ShellChildEvent, type ShellSpawnOptions } from "./host";
