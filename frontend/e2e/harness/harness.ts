// Exposes the native-command layer to the browser tests, built from the same
// sources as the app.
import * as invoke from "../../src/lib/invoke";
import * as fileFunctions from "../../src/lib/fileFunctions";
import * as bus from "../../src/lib/bus";
import * as vision from "../../src/lib/visionBridge";
import * as urlProbe from "../../src/lib/urlProbe";
import * as commands from "../../src/lib/nativeCommands";
import * as workspace from "../../src/services/workspace/workspaceState";
import { workspaceManager } from "../../src/services/workspace/workspaceManager";
import * as security from "../../src/services/security";
import { isDesktop } from "../../src/lib/runMode";

Object.assign(window, { zem: { invoke, fileFunctions, bus, vision, urlProbe, commands, workspace, workspaceManager, security, isDesktop } });
document.title = "harness ready";
