// The inspector's Guide tab: what a node does and how to fill it in.
import { CONNECTED_SERVICES_PLACE } from "../vault/place";
import { getNodeDefinition } from "./registry";
import type { CanvasNode } from "./rudoExecutor";

const EXAMPLE_URL = "https://api.example.com/v1/items";
const HELP: Record<string, [string | null, string]> = {
  url: ["The API address this node should call.", EXAMPLE_URL],
  endpoint: ["The live service endpoint. Do not paste a secret into the URL.", EXAMPLE_URL],
  method: ["Choose GET to read, POST to create/send, PUT/PATCH to update, DELETE to remove.", "GET"],
  headers: ["Optional JSON headers. Prefer a saved credential so secrets stay out of the workflow.", '{"Authorization":"Bearer {{credentials.apiKey}}"}'],
  body: ["JSON payload sent to the next service. Use {{input.field}} for upstream values.", '{"title":"{{input.title}}"}'],
  prompt: ["Tell the Agent what to do, expected format, and any safety rules.", "Describe the task clearly. Use {{input}} for data received from the previous node."],
  condition: ["Write a boolean expression using data from upstream nodes.", "{{input.score}} >= 80"],
  cron: ["Five-part cron schedule in the selected timezone.", "0 10 * * *"],
  path: ["Unique webhook path. It becomes active only after publish and activation.", "/zemora-rudo/hooks/new-event"],
  message: ["The text sent to the destination. Upstream values can be inserted with {{input.field}}.", "New update: {{input.summary}}"],
  channel: [null, "#updates"],
  to: ["Use country code and number only, without + or spaces. Leave blank when the WhatsApp credential has a default recipient.", "team@example.com"],
  formId: ["Use the exact ID emitted by the website form. For the Zemora sales page this is sales-contact.", "sales-contact"],
  defaultTo: [null, "919876543210"],
  phoneNumberId: [null, "Meta phone-number ID"],
  businessAccountId: [null, "Meta business account ID"],
  templateName: ["Required only for Approved Template messages. Use the exact Meta-approved template name.", "approved_template_name"],
  languageCode: ["Use the language code approved with the WhatsApp message template, such as en_US.", "en_US"],
  templateHeaderType: ["Match the approved template header exactly: Image, Video, Document, or None.", "Image"],
  templateHeaderMediaUrl: [
    "Use a public HTTPS URL that Meta can download without login. The media type must match the approved template header.",
    "https://app.zemora.example/logo-512.png",
  ],
  templateHeaderFileName: ["Optional filename used only for Document template headers.", "project-update.pdf"],
  templateParameters: [
    "Enter one JSON array item for every approved {{1}}, {{2}}, ... body placeholder, in the same order.",
    '["{{trigger.body.name}}","{{trigger.body.phone}}","{{trigger.body.interest}}","{{trigger.body.message}}"]',
  ],
  credentialId: ["Select the saved account that this integration should use.", "Select a saved profile credential"],
};

function humanise(key: string): string {
  const spaced = key.replace(/([a-z0-9])([A-Z])/g, "$1 $2");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export interface FieldGuide {
  key: string;
  label: string;
  required: boolean;
  help: string;
  example: string;
  value: unknown;
}

export function guideForNode(node: CanvasNode | null, options: { credentialService?: string; runtimeTarget?: string } = {}) {
  const def = node ? getNodeDefinition(node.typeId) : undefined;
  const title = node?.label || def?.name || "Selected node";
  const fields = def?.config ?? [];
  const steps = [
    `1. Keep “${title}” connected to the correct upstream and downstream nodes.`,
    fields.length ? "2. Fill the configuration fields below using the examples." : "2. This node has no required fields; configure its connections and run a test.",
    options.credentialService ? `3. Open Credentials and select the saved ${options.credentialService} account.` : "3. Check the node input contract and confirm the upstream data shape.",
    "4. Click Validate Node or Test Setup and inspect the Output tab.",
    "5. Run the complete Rudo once with safe test data before publishing.",
  ];
  const rows: FieldGuide[] = fields.map((f, i) => {
    const key = f.key || `field${i + 1}`;
    const label = f.label || humanise(key);
    const [help, example] = HELP[key] ?? [null, ""];
    return {
      key,
      label,
      required: false,
      help: help ?? `Configure ${label.toLowerCase()} for this node.`,
      example: example || (f.default !== undefined && f.default !== "" ? String(f.default) : f.type === "number" ? "1" : "Enter a value"),
      value: node?.config?.[key],
    };
  });
  const tips = [
    `Secrets should be saved in ${CONNECTED_SERVICES_PLACE}, not typed into prompts or exported JSON.`,
    "Use {{input.field}} to pass values from the previous node.",
    options.runtimeTarget === "cloud" ? "Cloud mode requires a public endpoint for webhooks and an always-on runner for schedules." : "Run a local test before choosing background mode.",
  ];
  return { title, summary: def?.description || "This node performs one step in the workflow.", steps, fields: rows, tips };
}

export type NodeGuide = ReturnType<typeof guideForNode>;

export const WORKFLOW_CHECKLIST = [
  "Start with the first trigger node and move left-to-right through the graph.",
  "Configure credentials before testing external integrations.",
  "Run once, inspect every Output, then mark verified.",
  "Publish an immutable version before activating background execution.",
];

// The whole flow's guide: every node's guide in canvas order, numbered, and
// how many nodes have not been verified yet.
export function guideForWorkflow(
  workflow: { name?: string; nodes: CanvasNode[]; edges: unknown[] },
  options: { credentialServiceFor?: (typeId: string) => string; runtimeTarget?: string } = {},
) {
  const nodes = workflow.nodes ?? [];
  const unverified = nodes.filter((n) => n.status !== "done").length;
  return {
    title: workflow.name?.trim() || "Workflow guide",
    summary: `${nodes.length} nodes, ${(workflow.edges ?? []).length} connections. ${unverified} node(s) still need verification.`,
    checklist: WORKFLOW_CHECKLIST,
    nodes: nodes.map((n, i) => ({
      number: i + 1,
      nodeId: n.id,
      ...guideForNode(n, { credentialService: options.credentialServiceFor?.(n.typeId) || undefined, runtimeTarget: options.runtimeTarget }),
    })),
  };
}
