// The hand-written engineering skills: one Markdown brief per job, with the
// phases the agent works through and the rules it keeps.

export type SkillPrompt = string | { type: "loop"; intervalMs: number; task: string; prompt: string };

export interface SkillDefinition {
  name: string;
  icon?: string;
  category?: string;
  description?: string;
  whenToUse?: string;
  allowedTools?: string[];
  tokenBudget?: number;
  getPrompt: (args: string) => SkillPrompt;
  custom?: boolean;
  source?: string;
}

export const MARKERS = {
  cost: "__SHOW_COST__",
  tokens: "__SHOW_TOKENS__",
  rewind: "__SHOW_REWIND__",
  deploy: "__TRIGGER_DEPLOY__",
  vim: "__TOGGLE_VIM__",
  context: "__CONTEXT_VIZ__",
} as const;

export const CATEGORIES: Record<string, { label: string; icon: string; color: string }> = {
  code: { label: "Code", icon: "🧩", color: "#7aa2f7" },
  git: { label: "Git", icon: "🌿", color: "#9ece6a" },
  plan: { label: "Planning", icon: "🗺️", color: "#e0af68" },
  deploy: { label: "Deploy", icon: "🚀", color: "#f7768e" },
  web: { label: "Web & UI", icon: "🎨", color: "#bb9af7" },
  docs: { label: "Docs", icon: "📄", color: "#73daca" },
  ai: { label: "AI", icon: "🤖", color: "#7dcfff" },
  test: { label: "Testing", icon: "🧪", color: "#ff9e64" },
  content: { label: "Content", icon: "✍️", color: "#c0caf5" },
  business: { label: "Business", icon: "💼", color: "#a9b1d6" },
  data: { label: "Data", icon: "📊", color: "#2ac3de" },
  "zem-tools": { label: "Zem Tools", icon: "⚡", color: "#e0af68" },
  other: { label: "Other", icon: "🔧", color: "#565f89" },
};

// Each row: the skill, what it is for, the phases the agent works through
// and the rules it keeps. The marker skills (cost, tokens, rewind, share,
// deploy, vim, context) and "loop" answer without a brief, so they have none.
type Row = [name: string, description: string, phases?: string[], rules?: string[]];

const READ_ONLY = "Change no files: this job reports, it does not edit";

const GROUPS: Record<string, Row[]> = {
  code: [
    [
      "debug",
      "Find and fix the root cause of a bug or error",
      ["Understand the error", "Trace the root cause", "Apply the smallest fix", "Verify"],
      ["Fix the root cause, not the symptom", "Prefer deleting code", "One change at a time"],
    ],
    [
      "simplify",
      "Make code simpler without changing behaviour",
      ["Read the code and its callers", "Name what makes it hard to follow: nesting, duplication, indirection, dead branches", "Simplify one thing at a time", "Run the tests after each step"],
      ["Behaviour stays exactly the same", "Fewer lines and fewer concepts beat clever ones", "Keep the project's names and style"],
    ],
    [
      "review",
      "Review code for bugs, risks and clarity",
      ["Read the change and the code around it", "Look for wrong results, unhandled failures, unsafe input handling and races", "Check names, structure and tests", "List findings by severity with file and line"],
      [READ_ONLY, "Every finding names its location and why it matters", "Say plainly when nothing needs fixing"],
    ],
    [
      "explain",
      "Explain what code does and why",
      ["Read the code and what it calls", "Explain its purpose", "Walk through its structure", "Trace the data flow with one concrete example"],
      [READ_ONLY, "Quote the lines you explain", "Say what you could not confirm from the code"],
    ],
    [
      "refactor",
      "Restructure code without changing what it does",
      ["Take a baseline: run the tests and note the behaviour", "Change the structure only, in small steps", "Verify after each step that the behaviour is unchanged"],
      ["No new features and no behaviour changes", "Move code before changing it", "Stop and report when the tests are missing or red"],
    ],
    [
      "security",
      "Audit code for security weaknesses",
      ["Map where outside input enters: requests, files, arguments, environment", "Follow it to commands, paths, queries, markup and secrets", "Check authentication, authorisation and secret handling", "Report each weakness with its severity and fix"],
      [READ_ONLY, "Never print or copy a secret you find; name its location only", "Prefer the standard safe form over a custom filter"],
    ],
    [
      "perf",
      "Find and fix performance problems",
      ["Measure first: find the slow path with numbers", "Find the cause: repeated work, large copies, blocking calls, missing indexes", "Fix the biggest cause", "Measure again and compare"],
      ["No optimisation without a measurement before and after", "Keep the code readable", "Report the numbers"],
    ],
    [
      "lint-fix",
      "Fix linter findings",
      ["Run the project's linter", "Group the findings by rule", "Fix them file by file", "Run the linter again until it is clean"],
      ["Fix the code, never silence the rule", "Leave unrelated lines alone"],
    ],
    [
      "typecheck",
      "Fix type errors",
      ["Run the type checker", "Read each error at its source", "Fix the types or the code that is really wrong", "Run the checker again until it passes"],
      ["No casts to any and no ignore comments to hide an error", "A type error may be a real bug: say so when it is"],
    ],
    [
      "format",
      "Format code to the project's style",
      ["Find the project's formatter and its configuration", "Run it on the files in question", "Check that only formatting changed"],
      ["Use the project's own formatter and settings", "Never mix formatting with other changes"],
    ],
    [
      "explain-error",
      "Explain an error message and its likely cause",
      ["Read the error and its stack trace", "Find the line that raised it", "Explain what it means and the likely cause", "Suggest the fix"],
      [READ_ONLY, "Point at the exact file and line", "Separate what is certain from what is a guess"],
    ],
    [
      "rename",
      "Rename a symbol everywhere it is used",
      ["Find every use: code, tests, docs, strings and configuration", "Rename the definition and every use", "Run the build and the tests"],
      ["Search before and after: no old name may remain", "Keep public names that others depend on, or say why not"],
    ],
    [
      "scaffold",
      "Scaffold a new module or component",
      ["Read how existing modules of the same kind are laid out", "Create the files with the same structure and names", "Add a first test", "Wire it in where the project expects it"],
      ["Follow the project's patterns, not a template of your own", "Create only what the task needs"],
    ],
    [
      "cleanup",
      "Remove dead code and leftovers",
      ["Find unused exports, files, flags and commented-out code", "Confirm each one is unused with a search", "Remove it", "Run the build and the tests"],
      ["Prefer deleting code", "Remove nothing that is reached through configuration or reflection"],
    ],
    [
      "extract",
      "Extract a function, component or module",
      ["Pick the code to extract and its inputs and outputs", "Move it into its own unit with a clear name", "Replace the original with a call", "Run the tests"],
      ["Behaviour stays the same", "The new unit has one job"],
    ],
    [
      "profile",
      "Profile a slow path and report hot spots",
      ["Reproduce the slow path", "Run it under the project's profiler or with timings", "List the hot spots with their share of the time", "Suggest what to change first"],
      [READ_ONLY, "Report measured numbers, never estimates dressed as measurements"],
    ],
    [
      "generate-types",
      "Generate types from data or schemas",
      ["Read the sample data or schema", "Write the types with optional and nullable fields marked", "Use them where the data is read", "Run the type checker"],
      ["Types follow the real data, not the hoped-for data", "Keep generated types in one place"],
    ],
    [
      "impact",
      "Assess the impact of a change",
      ["Find what the change touches", "Follow its callers and dependants", "List what could break and what to test", "Rate the risk"],
      [READ_ONLY, "Name files and functions, not areas"],
    ],
    [
      "dependencies",
      "Review the project's dependencies",
      ["List the direct dependencies and their versions", "Find unused, duplicated and outdated ones", "Note known problems and licences", "Recommend what to remove or update"],
      [READ_ONLY, "Install nothing", "Name the evidence for each recommendation"],
    ],
    [
      "fullstack-dev",
      "Build a full-stack feature end to end",
      ["API design", "Authentication", "Real-time channels", "Production hardening"],
      ["Validate every input at the boundary", "Keep secrets out of code and logs", "Test each layer and the path through all of them"],
    ],
  ],
  test: [
    [
      "test",
      "Write tests that catch real faults and run them",
      ["State the contract of the code under test", "Test the happy path", "Test the edge cases and failures", "Run the tests"],
      ["A test must fail when the code is wrong", "One behaviour per case; tables instead of copies", "No test that restates the code"],
    ],
    [
      "verify",
      "Verify that a change works, with evidence",
      ["Restate what the change should do", "Run the tests, the build and the change itself", "Collect the output as evidence", "Report what works and what does not"],
      ["Claim only what a command showed", "Show the commands you ran and their results"],
    ],
    [
      "coverage",
      "Find untested paths and cover them",
      ["Run the tests with coverage", "Find the untested branches that matter", "Write tests for them", "Run coverage again"],
      ["Cover behaviour, not lines for their own sake", "Each new test must be able to fail"],
    ],
    [
      "test-e2e",
      "Write end-to-end tests",
      ["Pick the user journeys that matter", "Drive the app as a user does: click and type", "Check what the user sees and what was stored", "Run the tests"],
      ["Real components where the user meets them; fakes only for outside services", "No fixed sleeps: wait for what the user would see"],
    ],
    [
      "test-unit",
      "Write unit tests",
      ["Pick the unit and its contract", "Write cases for the normal, edge and failure inputs", "Run them"],
      ["Small fixtures", "A table of cases instead of near-copies"],
    ],
    [
      "mock",
      "Create mocks and fakes for tests",
      ["Find the boundary to replace: network, clock, file system", "Write a fake that behaves like the real thing", "Use it in the tests"],
      ["Fake the outside world, never the code under test", "The fake follows the real protocol"],
    ],
    [
      "hooks",
      "Set up pre-commit and test hooks",
      ["Find what the project runs today", "Add hooks that run the linter and the fast tests", "Check that they run and fail when they should"],
      ["Hooks stay fast", "Never add a hook that skips checks"],
    ],
  ],
  git: [
    [
      "commit",
      "Write a commit message for the staged change",
      ["Read the staged diff", "Summarise what changed and why in one line", "Add a short body when the why is not obvious"],
      ["Describe the change, not the process", "Commit only when the user asked you to", "Stage specific files, never everything blindly"],
    ],
    ["rewind", "Show the file history to rewind to"],
    [
      "diff",
      "Explain the current diff",
      ["Read the diff file by file", "Explain what each change does", "Point out anything risky or unfinished"],
      [READ_ONLY],
    ],
    [
      "branch",
      "Create or tidy branches",
      ["List the branches and their state", "Create or rename as asked", "Report what changed"],
      ["Never delete a branch with unmerged work without asking", "Never force-push"],
    ],
    [
      "pr",
      "Prepare a pull request description",
      ["Read the commits and the diff against the base", "Write the summary, the changes and how they were tested", "List the risks and follow-ups"],
      ["Say only what the diff and the test runs show"],
    ],
    [
      "rebase",
      "Plan and carry out a rebase",
      ["Check the working tree is clean", "Show the plan: which commits move where", "Rebase and resolve conflicts one at a time", "Run the tests"],
      ["Never rebase shared history without asking", "Never force-push main or master"],
    ],
    [
      "stash",
      "Manage stashed changes",
      ["List the stashes", "Show what one holds", "Apply or drop as asked"],
      ["Never drop a stash without showing its contents first"],
    ],
    [
      "changelog",
      "Write a changelog from the history",
      ["Read the commits since the last release", "Group them: added, changed, fixed, removed", "Write one line per change for users"],
      ["Leave out internal noise", "Name breaking changes first"],
    ],
    [
      "snapshot",
      "Take a snapshot of the working tree",
      ["Show what changed in the working tree", "Save a snapshot the user can return to", "Say how to restore it"],
      ["Change nothing in the files themselves"],
    ],
    [
      "pr-review",
      "Review a pull request",
      ["Read the description and the diff", "Check correctness, tests, security and clarity", "Write comments with file, line and suggestion", "Give a verdict: approve, comment or request changes"],
      [READ_ONLY, "Separate blocking problems from suggestions"],
    ],
  ],
  plan: [
    ["context", "Show what the agent currently has in context"],
    [
      "plan",
      "Plan the work before changing anything",
      ["Gather context: read the files the task names, else find them", "Identify the smallest implementation path that matches the existing code style", "List the focused edits, file by file", "Name the verification command", "List the risks"],
      [READ_ONLY, "End with the plan; wait for approval before any change"],
    ],
    ["loop", "Run a task on an interval"],
    [
      "stuck",
      "Get unstuck: rethink the approach",
      ["Write down what was tried and what failed", "Question the assumptions", "List two or three different approaches", "Pick one and say why"],
      ["Do not repeat a failing action", "Ask the user when information is missing"],
    ],
    [
      "init",
      "Set up project instructions for the agent",
      ["Read the project: its stack, scripts, layout and conventions", "Write short instructions: how to build, test and run, and the rules to keep", "Save them where the project keeps its notes"],
      ["Only facts the files show", "Short enough to read in a minute"],
    ],
    [
      "ultra-plan",
      "A deep plan with risks and alternatives",
      ["Requirements", "Architecture", "Implementation", "Testing"],
      [READ_ONLY, "Name the risks and at least one alternative for each big decision"],
    ],
    [
      "onboard",
      "Onboard to an unfamiliar codebase",
      ["Read the README, the manifest and the entry points", "Map the main modules and how data flows between them", "Find how to build, test and run", "Summarise where to start for common changes"],
      [READ_ONLY, "Point at files, not generalities"],
    ],
    [
      "architecture",
      "Describe or improve the architecture",
      ["Map the layers and their dependencies", "Find the rules the code follows and where it breaks them", "Propose changes with their cost and benefit"],
      ["Describe first; change only when asked", "Prefer small steps that keep everything working"],
    ],
  ],
  ai: [
    ["tokens", "Show token usage"],
    [
      "dream",
      "Record durable learnings in memory",
      ["Read the conversation and the changes made", "Pick the facts that stay true: decisions, conventions, pitfalls", "Write them to the project's memory"],
      ["Only durable facts, never secrets or one-off details", "Merge with what memory already holds"],
    ],
    [
      "create-agent",
      "Create a custom agent",
      ["Ask what the agent is for", "Write its identifier, description, when to use it and system prompt", "Save it with the workspace's agents"],
      ["One clear job per agent", "Give it only the tools its job needs"],
    ],
    [
      "swarm",
      "Run a swarm of specialist agents",
      ["Split the task into independent parts", "Give each part to a specialist sub-agent", "Collect and check their results", "Merge them into one answer"],
      ["Parts must not edit the same file at the same time", "Check every result before using it"],
    ],
    [
      "memory",
      "Show or edit project memory",
      ["Read the project's memory", "Show it grouped by topic", "Add, correct or remove entries as asked"],
      ["Never store secrets", "Keep entries short and factual"],
    ],
    [
      "session",
      "Manage the session",
      ["Show the session's state: messages, files changed, tasks", "Save, name or clear as asked"],
      ["Never clear without saying what will be lost"],
    ],
    [
      "compact",
      "Compact the conversation context",
      ["Summarise the task, the files changed, the decisions, the state and the next steps", "Replace the older messages with the summary"],
      ["Keep every fact the next steps need", "At most 500 words"],
    ],
    [
      "summarize",
      "Summarize the conversation or code",
      ["Read what is to be summarised", "Write the key points in order of importance"],
      [READ_ONLY, "Short and faithful: nothing that is not in the source"],
    ],
    ["cost", "Show the cost of this session"],
    [
      "multiagent",
      "Split work across several agents",
      ["Architect: plan the change without code", "Executor: implement the plan", "Reviewer: check the implementation and fix what is critical"],
      ["Each role does only its own part", "The review reads the real result"],
    ],
    [
      "suggest",
      "Suggest next steps",
      ["Read the current state of the work", "List the three most useful next steps with their reason"],
      [READ_ONLY, "Concrete steps, each doable in one sitting"],
    ],
    [
      "zem-illustration-gen",
      "Plan illustrations for the project",
      ["Read what the project is about and its style", "List the illustrations needed and where they go", "Write a prompt, size and file name for each"],
      ["Match the project's existing colours and tone", "No text baked into images"],
    ],
    [
      "graph",
      "Map the code as a graph of entities",
      ["Find the modules, classes and functions that matter", "Find how they call and import each other", "Show the graph as a list of nodes and edges or a diagram"],
      [READ_ONLY, "Only edges the code shows"],
    ],
    [
      "sync",
      "Sync memory with the project state",
      ["Read the project's memory", "Compare it with the code as it is now", "Update or remove the entries that are out of date"],
      ["Never store secrets", "Say what was changed in memory"],
    ],
  ],
  docs: [
    [
      "docs",
      "Write documentation for the code",
      ["Read the code and how it is used", "Write what it does, how to use it and an example", "Check every example against the code"],
      ["Document behaviour, not implementation details", "Examples must run"],
    ],
    [
      "deps",
      "Document the dependencies",
      ["List every direct dependency", "Say what each is used for and where", "Note versions that are pinned and why"],
      ["Install and upgrade nothing"],
    ],
    [
      "diagram",
      "Draw a diagram of the system",
      ["Find the parts of the system and how they connect", "Draw it as a Mermaid diagram", "Explain each box in one line"],
      ["Only connections the code shows", "One diagram per question"],
    ],
    [
      "audit",
      "Audit the documentation",
      ["Read the docs", "Compare each claim with the code", "List what is wrong, missing or out of date"],
      [READ_ONLY, "Name the file and section for each finding"],
    ],
    [
      "migrate",
      "Plan a migration",
      ["Describe the current state and the target", "List the steps, each keeping the app working", "Name the rollback for each step", "List the checks that prove each step worked"],
      ["Small steps that can be undone", "No data loss: back up before changing data"],
    ],
    [
      "readme",
      "Write or improve the README",
      ["Read the project: what it does, how to install, run and test", "Write the README with those sections and one example", "Check every command in it"],
      ["Every command in the README must work", "Short first section: what it is and why"],
    ],
    [
      "jsdoc",
      "Add doc comments",
      ["Find the public functions without comments", "Add comments for parameters, return values and errors", "Check they match the code"],
      ["Say why and what, not how", "No comments that restate the name"],
    ],
    [
      "upgrade",
      "Plan a dependency upgrade",
      ["Read the changelog of the new version", "List the breaking changes that affect this project", "Upgrade, fix the breakages and run the tests"],
      ["One dependency at a time", "Stop and report when the tests fail"],
    ],
    [
      "pdf-doc",
      "Produce a PDF document",
      ["Gather the content", "Lay it out with headings, lists and tables", "Produce the PDF and check it opens"],
      ["Use tools already in the project or the system", "Say where the file was saved"],
    ],
    [
      "docx-doc",
      "Produce a Word document",
      ["Gather the content", "Structure it with headings and styles", "Produce the .docx and check it opens"],
      ["Use tools already in the project or the system", "Say where the file was saved"],
    ],
    [
      "xlsx-doc",
      "Produce a spreadsheet",
      ["Gather the data", "Lay out the sheets, headers and formulas", "Produce the .xlsx and check the formulas"],
      ["Formulas instead of pasted results where values depend on others", "Say where the file was saved"],
    ],
    [
      "pptx-doc",
      "Produce a slide deck",
      ["Outline the story: one idea per slide", "Write each slide's title and points", "Produce the .pptx and check it opens"],
      ["At most six points per slide", "Say where the file was saved"],
    ],
  ],
  web: [
    [
      "bundle-analyze",
      "Analyse the bundle size",
      ["Build for production", "List the largest chunks and the modules in them", "Suggest splits, lazy loading or lighter dependencies"],
      [READ_ONLY, "Report sizes from the build output"],
    ],
    [
      "lighthouse",
      "Audit performance and accessibility",
      ["Run the page and measure load, layout shift and interactivity", "Check accessibility: labels, contrast, focus order, alt text", "List the fixes by impact"],
      [READ_ONLY, "Numbers from a real run only"],
    ],
    [
      "cache",
      "Add caching",
      ["Find the repeated expensive work", "Choose what to cache, where, and when it expires", "Add the cache and its invalidation", "Measure before and after"],
      ["Never cache per-user or secret data where others can read it", "Every cache has an expiry or an invalidation"],
    ],
    [
      "add-auth",
      "Add authentication",
      ["Choose the sign-in method that fits the app", "Add sign-in, sign-out and session handling", "Protect the routes and data that need it", "Test signed-in and signed-out paths"],
      ["Never store passwords in plain text", "Keep secrets out of the code and the client bundle"],
    ],
    [
      "add-i18n",
      "Add internationalisation",
      ["Find the user-facing strings", "Move them into message files", "Add language switching and number and date formats", "Check every screen in two languages"],
      ["No string concatenation for sentences", "Keep keys stable and readable"],
    ],
    [
      "add-pwa",
      "Make the app installable offline",
      ["Add the web app manifest and icons", "Add a service worker that caches the app shell", "Test install and offline start"],
      ["Never cache API answers with private data", "Updates must reach users: version the cache"],
    ],
    [
      "add-analytics",
      "Add privacy-respecting analytics",
      ["Decide which events matter", "Add the events without personal data", "Respect the user's consent"],
      ["No tracking before consent", "No personal data in events"],
    ],
    [
      "add-dark-mode",
      "Add a dark mode",
      ["Move colours into theme variables", "Add the dark palette", "Follow the system setting with a manual switch", "Check contrast in both modes"],
      ["No colour hard-coded in components", "Text contrast at least 4.5:1"],
    ],
    [
      "add-search",
      "Add search",
      ["Decide what is searched and how results rank", "Add the search input and the results view", "Handle empty, slow and no-result cases"],
      ["Search input is text, never markup", "Results appear as the user types without blocking"],
    ],
    [
      "add-charts",
      "Add charts",
      ["Pick the chart type for the data and the question", "Add the chart with axes, labels and legend", "Handle empty and loading data"],
      ["Label every axis and unit", "Use a library the project already has where possible"],
    ],
    [
      "add-table",
      "Add a data table",
      ["Define the columns and their formats", "Add sorting, filtering and paging where the data needs it", "Handle empty and loading states"],
      ["Cell content is text, never markup", "Keyboard and screen readers can use it"],
    ],
    [
      "add-form",
      "Add a validated form",
      ["Define the fields and their rules", "Add the form with labels and error messages", "Validate on the client and again on the server", "Handle submit success and failure"],
      ["Every field has a label", "Server-side validation is the one that counts"],
    ],
    [
      "add-modal",
      "Add an accessible modal",
      ["Add the dialog with its title and content", "Trap focus inside and return it on close", "Close with Escape and the close button"],
      ["role=dialog with aria-modal and a label", "The page behind cannot be reached while it is open"],
    ],
    [
      "theme",
      "Design a theme",
      ["Define the palette, type scale, spacing and radii", "Put them in theme variables", "Apply them to the components", "Check contrast and consistency"],
      ["Few tokens used everywhere", "Accessible contrast"],
    ],
    [
      "visual-review",
      "Review the UI visually",
      ["Look at each screen at desktop and phone widths", "Check spacing, alignment, hierarchy, contrast and consistency", "Check empty, loading and error states", "List the fixes with the component and the change"],
      ["Concrete fixes, not taste words", "Accessibility problems come first"],
    ],
    [
      "animations",
      "Add tasteful animations",
      ["Find where motion helps: entering, leaving, feedback, state changes", "Add short transitions with easing", "Respect reduced-motion settings"],
      ["150-300 ms for most transitions", "Animate transform and opacity, not layout", "Motion never blocks the user"],
    ],
  ],
  deploy: [
    [
      "deploy-surge",
      "Deploy to Surge",
      ["Build the project for production", "Check the build output folder", "Deploy it with the Surge command line after the user approves", "Report the live address"],
      ["Deploy only after a green build", "Never put credentials in the project"],
    ],
    [
      "deploy-gh-pages",
      "Deploy to GitHub Pages",
      ["Set the base path for the repository", "Build for production", "Publish the build after the user approves", "Report the live address"],
      ["Deploy only after a green build", "Never force-push the main branch"],
    ],
    [
      "deploy-netlify",
      "Deploy to Netlify",
      ["Add the build command and publish folder to the configuration", "Build for production", "Deploy after the user approves", "Report the live address"],
      ["Deploy only after a green build", "Keep tokens in the environment, never in files"],
    ],
    [
      "docker",
      "Containerise the app",
      ["Write a Dockerfile with a small base and a multi-stage build", "Add a .dockerignore", "Build and run the image", "Check the app answers"],
      ["Run as a non-root user", "No secrets in the image"],
    ],
    [
      "env",
      "Set up environment configuration",
      ["Find every setting the app reads", "Write an example file with placeholders", "Load settings in one place with checks"],
      ["Never commit real secrets", "Fail at start with a clear message when a setting is missing"],
    ],
    [
      "ci",
      "Set up continuous integration",
      ["Find how the project installs, builds and tests", "Write the pipeline with those steps", "Cache dependencies", "Check it runs"],
      ["The pipeline runs the same commands as a developer", "Secrets come from the CI's secret store"],
    ],
    ["deploy", "Deploy the project"],
  ],
  content: [
    [
      "translate",
      "Translate text or UI strings",
      ["Read the text and its context", "Translate it keeping meaning, tone and placeholders", "Check length and formatting"],
      ["Keep placeholders and markup exactly", "Natural phrasing over word-for-word"],
    ],
  ],
  other: [
    [
      "doctor",
      "Check the agent's setup",
      ["Check Node, npm and git", "Check the local model server", "Check the AI accounts", "Report what is missing and how to fix it"],
      [READ_ONLY],
    ],
    [
      "tools",
      "List the agent's tools",
      ["List the tools available in this run with one line each", "Group them by what they do"],
      [READ_ONLY],
    ],
    [
      "stats",
      "Show session statistics",
      ["Count the messages, tool calls, files changed and tokens of the session", "Show them as a short table"],
      [READ_ONLY],
    ],
    ["share", "Share the project preview"],
    [
      "export",
      "Export the conversation",
      ["Gather the conversation", "Write it as Markdown with a heading per role", "Say where it was saved"],
      ["Leave out secrets"],
    ],
    ["vim", "Toggle Vim keys in the editor"],
  ],
};

const SPECIAL: Record<string, string> = {
  cost: MARKERS.cost,
  tokens: MARKERS.tokens,
  rewind: MARKERS.rewind,
  share: MARKERS.deploy,
  deploy: MARKERS.deploy,
  vim: MARKERS.vim,
  context: MARKERS.context,
};

export const LOOP_DEFAULT_TASK = "Check the codebase for issues, run focused verification, and fix anything broken.";

export function parseLoopArgs(args: string): { type: "loop"; intervalMs: number; task: string; prompt: string } {
  const text = String(args ?? "").trim();
  const m = /^(\d+)([smh])\b\s*(.*)$/i.exec(text);
  let intervalMs = 30_000;
  let task = text || LOOP_DEFAULT_TASK;
  if (m) {
    const unit = m[2].toLowerCase() === "s" ? 1_000 : m[2].toLowerCase() === "m" ? 60_000 : 3_600_000;
    intervalMs = Number(m[1]) * unit;
    task = m[3].trim() || "Run maintenance checks";
  }
  return { type: "loop", intervalMs, task, prompt: `Run this recurring task: ${task}` };
}

function brief(name: string, description: string, phases: readonly string[], rules: readonly string[]) {
  return (args: string) =>
    [
      `# /${name}`,
      "",
      `${description}.`,
      "",
      "## Phases",
      ...phases.map((p, i) => `${i + 1}. ${p}`),
      "",
      "## Rules",
      ...rules.map((r) => `- ${r}`),
      "",
      "## Task",
      args.trim() || "Use the current request and workspace.",
    ].join("\n");
}

export function handWrittenSkills(): SkillDefinition[] {
  const out: SkillDefinition[] = [];
  for (const [category, rows] of Object.entries(GROUPS)) {
    for (const [name, description, phases, rules] of rows) {
      const marker = SPECIAL[name];
      out.push({
        name,
        category,
        description,
        whenToUse: `Use when you need to ${description.charAt(0).toLowerCase()}${description.slice(1)}.`,
        getPrompt: name === "loop" ? parseLoopArgs : marker ? () => marker : brief(name, description, phases ?? [], rules ?? []),
      });
    }
  }
  return out;
}
