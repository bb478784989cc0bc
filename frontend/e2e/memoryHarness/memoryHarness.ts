// Exposes the code index, the memories and the parser to the browser tests,
// built from the same sources as the app.
import * as bus from "../../src/lib/bus";
import * as fileFunctions from "../../src/lib/fileFunctions";
import { workspaceManager } from "../../src/services/workspace/workspaceManager";
import * as rag from "../../src/services/memory/ragBridge";
import * as embeddings from "../../src/services/memory/embeddings";
import * as parser from "../../src/services/memory/syntaxParser";
import * as rag2 from "../../src/services/memory/ragEngine";
import { ZemMemory } from "../../src/services/memory/zemMemory";

Object.assign(window, { zem: { bus, fileFunctions, workspaceManager, rag, ragEngine: rag2, embeddings, parser, ZemMemory } });
document.title = "memory harness ready";
