// The node library every workflow graph is built from: categories, node
// definitions with their configuration fields, the retired blueprint types
// old graphs may still name, and each type's readiness badge.

export type FieldType = "text" | "textarea" | "select" | "multiselect" | "number" | "boolean" | "password" | "datetime";

export interface NodeField {
  key: string;
  label: string;
  type: FieldType;
  options?: string[];
  default?: unknown;
}

export interface NodeCategory {
  id: string;
  label: string;
  icon: string;
  color: string;
}

export interface NodeDefinition {
  id: string;
  cat: string;
  category: string;
  icon: string;
  name: string;
  desc: string;
  description: string;
  color: string;
  inputs: string[];
  outputs: string[];
  config: NodeField[];
  configSchema: NodeField[];
  legacy?: boolean;
}

export const NODE_CATEGORIES: readonly NodeCategory[] = [
  { id: "triggers", label: "Triggers", icon: "Zap", color: "#10b981" },
  { id: "ai", label: "Zemora", icon: "Bot", color: "#34363a" },
  { id: "media", label: "Media Rudo", icon: "Sparkles", color: "#8b8c8f" },
  { id: "messaging", label: "Messaging", icon: "MessageSquare", color: "#55575b" },
  { id: "email", label: "Email", icon: "Mail", color: "#34363a" },
  { id: "social", label: "Social Media", icon: "Share2", color: "#f43f5e" },
  { id: "crm", label: "CRM & Sales", icon: "Users", color: "#f59e0b" },
  { id: "data", label: "Data & Sheets", icon: "Table", color: "#14b8a6" },
  { id: "storage", label: "Files & Storage", icon: "FolderOpen", color: "#55575b" },
  { id: "project", label: "Project Mgmt", icon: "Trello", color: "#8b8c8f" },
  { id: "devops", label: "Dev & DevOps", icon: "Code2", color: "#64748b" },
  { id: "finance", label: "Finance", icon: "CreditCard", color: "#22c55e" },
  { id: "logic", label: "Logic & Data", icon: "GitBranch", color: "#94a3b8" },
];

const CATEGORY_BY_ID = new Map(NODE_CATEGORIES.map((c) => [c.id, c]));

// Categories whose nodes talk to an outside service and so get the live
// connector fields.
const LIVE_CATEGORIES = new Set(["messaging", "email", "social", "crm", "data", "storage", "project", "devops", "finance"]);
// Nodes of those categories that do their work inside the app.
const INTERNAL_NODES = new Set(["data-csv-generate", "email-parse", "fin-expense-report", "dev-code-run", "dev-docker"]);
// Nodes whose connector knows its service's address: they name their
// account, never an endpoint of their own.
const OWN_SERVICE_NODES = new Set(["pm-zemrabusiness-ads-campaign"]);

const METHODS = ["POST", "PUT", "PATCH", "DELETE", "GET"];

const LIVE_FIELDS: NodeField[] = [
  { key: "endpoint", label: "Live API endpoint", type: "text" },
  { key: "method", label: "HTTP method", type: "select", options: METHODS, default: "POST" },
  { key: "headers", label: "Request headers (JSON)", type: "textarea" },
  { key: "body", label: "Request body (JSON, optional)", type: "textarea" },
  { key: "credentialId", label: "Saved credential ID (optional)", type: "text" },
];

// Field shorthand: [key, label, type?, defaultOrOptions?, default?].
type F = [string, string, FieldType?, (string[] | string | number | boolean)?, unknown?];
function f([key, label, type = "text", a, b]: F): NodeField {
  if (Array.isArray(a)) return { key, label, type, options: a, ...(b !== undefined ? { default: b } : {}) };
  return { key, label, type, ...(a !== undefined ? { default: a } : {}) };
}

// [id, name, description, fields]
type Row = [string, string, string, F[]?];

const P: F = ["prompt", "Prompt", "textarea", "{{input}}"];
// The publishing steps' default peak slots.
const SLOTS = "Motivation=08:30,21:00; Tech=13:00; Business=18:30; default=18:30";

const ROWS: Record<string, Row[]> = {
  triggers: [
    ["trigger-schedule", "Schedule", "Starts the flow on a cron schedule.", [["cron", "Cron expression", "text", "0 10 * * *"], ["timezone", "Time zone", "select", ["UTC", "Asia/Kolkata", "America/New_York"], "UTC"]]],
    ["trigger-webhook", "Webhook", "Starts the flow when a request reaches its path.", [["path", "Webhook path", "text", "/webhook/my-flow"], ["auth", "Authentication", "select", ["None", "Header token", "Basic"], "None"]]],
    ["trigger-email", "New Email", "Starts when a matching email arrives.", [["mailbox", "Mailbox"], ["filter", "Filter"]]],
    ["trigger-form", "Form Submitted", "Starts when a form is submitted.", [["formId", "Form ID"]]],
    ["trigger-zem-sales-form", "Zemora Sales Form", "Starts when the sales contact form is sent.", [["formId", "Form ID", "text", "sales-contact"], ["credentialId", "Saved credential ID", "text", "zem-sales-contact"]]],
    ["trigger-file", "File Changed", "Starts when a watched file changes.", [["path", "Folder"], ["pattern", "Pattern", "text", "*"]]],
    ["trigger-database", "Database Row", "Starts when a row is added.", [["table", "Table"]]],
    ["trigger-api-poll", "API Poll", "Polls an API and starts on new items.", [["url", "URL"], ["interval", "Interval (minutes)", "number", 15]]],
    ["trigger-manual", "Manual Trigger", "Starts the flow when you press Run.", []],
    ["trigger-slack-msg", "Slack Message", "Starts on a new Slack message.", [["channel", "Channel"]]],
    ["trigger-github-pr", "GitHub Pull Request", "Starts when a pull request opens.", [["repo", "Repository"]]],
    ["trigger-phonepe", "PhonePe Payment", "Starts on a received payment.", []],
    ["trigger-woocommerce", "WooCommerce Order", "Starts on a new store order.", [["store", "Store URL"]]],
    ["trigger-cal", "Calendar Event", "Starts before a calendar event.", [["calendar", "Calendar"]]],
    ["trigger-rss", "RSS Feed", "Starts on a new feed item.", [["url", "Feed URL"]]],
    ["trigger-instagram", "Instagram Activity", "Starts on a new comment or mention.", [["event", "Event", "select", ["comment", "mention", "message"], "comment"]]],
    ["input-product-photo", "Product Photo Input", "A product photo to build a showcase from.", [["image", "Image URL"]]],
    ["trigger-flash-countdown", "Flash Sale Countdown", "Starts a countdown before a sale.", [["endsAt", "Sale ends", "datetime"]]],
  ],
  ai: [
    ["ai-agent", "Zemora Agent", "Runs an agent step on the input.", [P, ["model", "Model", "select", ["Groq Llama 70B", "Groq Llama 8B", "Ollama Local", "OpenAI GPT-4o", "Zemora Pro"], "Groq Llama 70B"], ["tools", "Tools", "multiselect", ["Read", "Write", "Bash", "WebSearch", "HTTPGet", "SQLQuery"]]]],
    ["ai-chat", "AI Chat", "Answers a message.", [P]],
    ["ai-extract", "Extract Data", "Pulls structured fields out of text.", [["prompt", "Fields", "text", "name,email,amount,date"]]],
    ["ai-classify", "Classify", "Puts text into one category.", [["categories", "Categories", "text", "general, urgent, sales, support"]]],
    ["ai-summarize", "Summarize", "Summarises the input.", [P]],
    ["ai-translate", "Translate", "Translates the input.", [["to", "Target language", "text", "Telugu"], P]],
    ["ai-image-gen", "AI Image Generate", "Generates an image from a prompt.", [["prompt", "Prompt", "textarea"], ["provider", "Provider", "select", ["auto", "chatgpt", "nvidia"], "auto"], ["model", "Model"], ["style", "Style", "select", ["flat", "realistic", "3d", "sketch", "icon"], "flat"], ["size", "Size", "select", ["1024x1024", "1792x1024", "1024x1792"], "1024x1024"]]],
    ["ai-sentiment", "Sentiment", "Scores the sentiment of the input.", []],
    ["ai-write-email", "Write Email", "Drafts an email.", [["purpose", "Purpose", "textarea", "{{input}}"], ["tone", "Tone", "text", "professional"], ["length", "Length", "select", ["Short", "Medium", "Long"], "Medium"]]],
    ["ai-write-content", "Write Content", "Writes a content asset.", [["topic", "Topic", "textarea", "{{input}}"], ["type", "Content type", "text", "content asset"], ["tone", "Tone", "text", "Professional"], ["length", "Length", "text", "500 words"]]],
    ["ai-analyze-image", "Analyze Image", "Describes an image.", [["image", "Image URL"], P]],
    ["ai-analyze-pdf", "Analyze PDF", "Reads a PDF and answers.", [["file", "PDF"], P]],
    ["ai-code-review", "Code Review", "Reviews a change.", [P]],
    ["ai-lead-score", "Lead Score", "Scores a lead from 1 to 100.", [["criteria", "Criteria", "textarea", "budget, need, timing"]]],
    ["ai-meeting-notes", "Meeting Notes", "Turns a transcript into notes and actions.", [P]],
    ["ai-seo", "SEO Optimise", "Suggests SEO improvements.", [P]],
    ["ai-data-clean", "Clean Data", "Normalises messy records.", [P]],
    ["ai-competitor", "Competitor Watch", "Summarises competitor moves.", [P]],
    ["ai-resume-screen", "Resume Screen", "Scores a resume against a role.", [P]],
    ["ai-sql-gen", "SQL Generator", "Writes SQL from a question.", [["question", "Question", "textarea", "{{input}}"]]],
    ["ai-virtual-fitting", "Virtual Fitting", "Places a garment on a model.", [P]],
    ["ai-multi-angle-pose", "Multi-angle Pose", "Describes poses for a product shoot.", [P]],
    ["ai-chef-commentary", "Chef Commentary", "Writes a chef's voice-over.", [P]],
    ["media-color-swatch-swap", "Colour Swatch Swap", "Plans colour variants of a product.", [P]],
  ],
  messaging: [
    ["msg-slack-send", "Slack Send", "Posts a message to Slack.", [["channel", "Channel"], ["message", "Message", "textarea", "{{ai.output}}"], ["webhookUrl", "Incoming webhook URL", "password"]]],
    ["msg-slack-create-task", "Slack Task", "Creates a Slack task.", [["channel", "Channel"], ["task", "Task", "textarea"]]],
    ["msg-telegram-send", "Telegram Send", "Sends a Telegram message.", [["chatId", "Chat ID"], ["message", "Message", "textarea", "{{ai.output}}"], ["botToken", "Bot token", "password"]]],
    ["msg-whatsapp-send", "WhatsApp Send", "Sends a WhatsApp message.", [["to", "To"], ["message", "Message", "textarea", "{{ai.output}}"]]],
    ["msg-discord-send", "Discord Send", "Posts to a Discord channel.", [["webhookUrl", "Webhook URL", "password"], ["message", "Message", "textarea"]]],
    ["msg-sms", "SMS", "Sends a text message.", [["to", "To"], ["message", "Message", "textarea"]]],
    ["msg-teams", "Teams", "Posts to Microsoft Teams.", [["webhookUrl", "Webhook URL", "password"], ["message", "Message", "textarea"]]],
    ["msg-push", "Push Notification", "Sends a push notification.", [["title", "Title"], ["message", "Message", "textarea"]]],
    ["msg-slack-alert", "Slack Alert", "Raises an alert in Slack.", [["channel", "Channel"], ["message", "Message", "textarea"]]],
    ["msg-intercom", "Intercom", "Replies in Intercom.", [["message", "Message", "textarea"]]],
  ],
  email: [
    ["email-send-gmail", "Gmail Send", "Sends an email through Gmail.", [["to", "To", "text", "{{lead.email}}"], ["subject", "Subject"], ["body", "Body", "textarea"]]],
    ["email-send-smtp", "SMTP Send", "Sends an email through SMTP.", [["host", "Host"], ["port", "Port", "number", 587], ["username", "Username"], ["password", "Password", "password"], ["to", "To"], ["subject", "Subject"]]],
    ["email-mailchimp", "Mailchimp", "Adds a contact to a list.", [["listId", "List ID"]]],
    ["email-sendgrid", "SendGrid", "Sends through SendGrid.", [["to", "To"], ["subject", "Subject"]]],
    ["email-parse", "Parse Email", "Extracts fields from an email.", [["fields", "Fields", "text", "name, email, amount, date"]]],
    ["email-reply", "Reply", "Replies to an email.", [["message", "Message", "textarea"]]],
    ["email-newsletter", "Newsletter", "Sends a newsletter issue.", [["subject", "Subject"]]],
  ],
  social: [
    ["social-instagram-post", "Instagram Post", "Publishes an Instagram post.", [["caption", "Caption", "textarea", "{{ai.output}}"], ["imageUrl", "Image URL"]]],
    ["social-instagram-reel", "Instagram Reel", "Publishes an Instagram reel.", [["videoUrl", "Video URL (https)", "text", ""], ["videoPath", "Video"], ["caption", "Caption", "textarea", ""], ["accountId", "Instagram account ID", "text", ""], ["shareToFeed", "Share to feed", "boolean", true], ["coverFrameMs", "Cover frame (ms)", "number", 1500], ["stopOnError", "Stop the flow on failure", "boolean", false], ["location", "Location", "text", ""], ["publishAllowed", "Publish allowed", "text", ""]]],
    ["social-twitter-post", "X Post", "Posts to X.", [["text", "Text", "textarea", "{{ai.output}}"]]],
    ["social-linkedin-post", "LinkedIn Post", "Posts to LinkedIn.", [["text", "Text", "textarea", "{{ai.output}}"]]],
    ["social-youtube-upload", "YouTube Upload", "Uploads a YouTube Short.", [["videoPath", "Video"], ["title", "Title", "text", ""], ["description", "Description", "textarea", ""], ["tags", "Tags", "text", ""], ["privacy", "Privacy", "select", ["public", "unlisted", "private"], "public"], ["publishAt", "Publish at (blank = now)", "datetime", ""], ["channelId", "Channel ID", "text", ""], ["categoryId", "Category", "select", ["auto", "22", "26", "27", "24", "19"], "auto"], ["playlist", "Playlist (blank = by video type, none = skip)", "text", ""], ["madeForKids", "Made for kids", "select", ["no", "yes"], "no"], ["aiContent", "AI-made content", "select", ["auto", "no", "yes"], "auto"], ["paidPromotion", "Paid promotion", "select", ["no", "yes"], "no"], ["language", "Language", "text", ""], ["notifySubscribers", "Notify subscribers", "select", ["yes", "no"], "yes"], ["stopOnError", "Stop the flow on failure", "boolean", false]]],
    ["social-facebook-video", "Facebook Video", "Publishes a video to a Facebook Page.", [["videoPath", "Video"], ["title", "Title", "text", ""], ["description", "Description", "textarea", ""], ["pageId", "Page ID", "text", ""], ["stopOnError", "Stop the flow on failure", "boolean", false], ["location", "Location", "text", ""], ["publishAllowed", "Publish allowed", "text", ""]]],
    ["social-facebook-post", "Facebook Post", "Publishes a Facebook post.", [["message", "Message", "textarea", "{{ai.output}}"]]],
    ["social-tiktok", "TikTok", "Publishes a TikTok video.", [["caption", "Caption", "textarea"]]],
    ["social-buffer", "Buffer", "Queues a post in Buffer.", [["text", "Text", "textarea"]]],
    ["social-analytics", "Social Analytics", "Reads post analytics.", [["platform", "Platform"]]],
    ["social-instagram-photo", "Instagram Photo", "Publishes an Instagram photo.", [["imagePath", "Photo"], ["caption", "Caption", "textarea", ""], ["location", "Location", "text", ""], ["accountId", "Instagram account ID", "text", ""], ["zemToken", "Zemora account token", "password"]]],
    ["social-facebook-photo", "Facebook Photo", "Publishes a photo to a Facebook Page.", [["imagePath", "Photo"], ["message", "Message", "textarea", ""], ["location", "Location", "text", ""], ["pageId", "Page ID", "text", ""]]],
    ["action-preview-schedule", "Preview & Schedule Hub", "Previews a showcase and schedules it.", [["when", "When", "datetime"]]],
  ],
  crm: [
    ["crm-hubspot-create", "HubSpot Contact", "Creates a HubSpot contact.", [["email", "Email", "text", "{{lead.email}}"]]],
    ["crm-hubspot-deal", "HubSpot Deal", "Creates a HubSpot deal.", [["dealName", "Deal name"]]],
    ["crm-salesforce", "Salesforce", "Creates a Salesforce record.", [["object", "Object", "text", "Lead"]]],
    ["crm-pipedrive", "Pipedrive", "Creates a Pipedrive deal.", [["title", "Title"]]],
    ["crm-zoho", "Zoho CRM", "Creates a Zoho record.", [["module", "Module", "text", "Leads"]]],
    ["crm-freshsales", "Freshsales", "Creates a Freshsales contact.", [["email", "Email"]]],
    ["crm-email-outreach", "Email Outreach", "Enrols a lead in a sequence.", [["sequence", "Sequence"]]],
  ],
  data: [
    ["data-sheets-append", "Sheets Append", "Appends a row to a sheet.", [["spreadsheetId", "Spreadsheet ID"], ["range", "Range", "text", "Sheet1!A1"], ["values", "Values", "textarea"]]],
    ["data-publish-log", "Publish Log", "Records a publish in the log sheet.", [["spreadsheetId", "Spreadsheet ID"], ["sheet", "Tab", "text", "Publish log"], ["video", "Published item", "textarea", ""], ["instagram", "Instagram result", "textarea", ""], ["youtube", "YouTube result", "textarea", ""], ["facebook", "Facebook result", "textarea", ""], ["videoPath", "Edited file to clean up", "text", ""], ["sourcePath", "Downloaded file to clean up", "text", ""], ["musicPath", "Music file to clean up", "text", ""], ["logoPath", "Logo file to clean up", "text", ""], ["track", "Music track", "text", ""], ["round", "Round", "text", ""]]],
    ["data-sheets-read", "Sheets Read", "Reads rows from a sheet.", [["spreadsheetId", "Spreadsheet ID"], ["range", "Range"]]],
    ["data-sheets-update", "Sheets Update", "Updates sheet rows.", [["spreadsheetId", "Spreadsheet ID"], ["range", "Range"]]],
    ["data-airtable-create", "Airtable Record", "Creates an Airtable record.", [["baseId", "Base ID"], ["table", "Table"]]],
    ["data-csv-generate", "CSV Generate", "Builds a CSV file from rows.", [["columns", "Columns"], ["filename", "File name", "text", "report-{{date}}.csv"], ["destination", "Destination"]]],
    ["data-excel-report", "Excel Report", "Builds a spreadsheet report.", [["filename", "File name"]]],
    ["data-sql-query", "SQL Query", "Runs a query on a local database.", [["query", "Query", "textarea"]]],
    ["data-notion-create", "Notion Page", "Creates a Notion page.", [["databaseId", "Database ID"], ["title", "Title"]]],
    ["data-notion-update", "Notion Update", "Updates a Notion page.", [["pageId", "Page ID"]]],
  ],
  storage: [
    ["file-gdrive-upload", "Drive Upload", "Uploads a file to Drive.", [["folderId", "Folder ID"], ["fileName", "File name"]]],
    ["file-gdrive-next-image", "Drive Next Image", "Takes the oldest unposted photo from the category folders of a Drive folder.", [["rootFolderId", "Drive folder ID or link (holds the category folders)"], ["categories", "Categories (comma list, blank = all)", "text", ""], ["logSpreadsheetId", "Photo log spreadsheet ID", "text", ""], ["logSheet", "Photo log tab", "text", "Photo log"], ["musicFolder", "Folder to skip", "text", ""], ["logCredentialId", "Saved credential for the log", "text", ""]]],
    ["file-gdrive-next-video", "Drive Next Video", "Takes the next unpublished video from the category folders of a Drive folder.", [["rootFolderId", "Drive folder ID or link (holds the category folders)"], ["categories", "Categories (comma list, blank = all)", "text", ""], ["musicFolder", "Music folder", "text", "Audio_Tracks"], ["logSpreadsheetId", "Publish log spreadsheet ID", "text", ""], ["logSheet", "Publish log tab", "text", "Publish log"], ["slots", "Peak slots", "textarea", SLOTS], ["timezone", "Time zone", "select", ["Asia/Kolkata", "UTC", "America/New_York", "Europe/London"], "Asia/Kolkata"], ["windowMinutes", "Slot window (minutes)", "number", 60], ["reEditRounds", "Repost in re-edited rounds", "boolean", false], ["minRepeatDays", "Days before a repost", "number", 45], ["testBurstUntil", "Test burst until", "datetime", ""], ["testBurstGapMinutes", "Test burst gap (minutes)", "number", 10], ["logCredentialId", "Saved credential for the log", "text", ""]]],
    ["file-gdrive-read", "Drive Read", "Reads a Drive file.", [["fileId", "File ID"]]],
    ["file-pdf-generate", "PDF Generate", "Builds a PDF.", [["template", "Template", "textarea"]]],
    ["file-dropbox", "Dropbox", "Uploads to Dropbox.", [["path", "Path"]]],
    ["file-s3", "S3 Upload", "Uploads to an S3 bucket.", [["bucket", "Bucket"], ["key", "Object key"]]],
  ],
  media: [
    ["media-photo-post-edit", "Photo Post Edit", "Crops and brands a Drive photo for posting, on this computer.", [["driveFileId", "Drive photo file ID"], ["driveFileName", "Drive photo file name", "text", ""], ["shape", "Shape", "select", ["portrait", "square", "landscape"], "portrait"], ["logo", "Logo (Drive link or file)", "text", ""], ["logoPosition", "Logo position", "select", ["top-right", "top-left", "bottom-right", "bottom-left"], "top-right"], ["logoSize", "Logo size (% of width)", "number", 18], ["logoOpacity", "Logo opacity", "number", 0.9], ["watermark", "Watermark", "text", ""], ["contactPhone", "Contact phone", "text", ""], ["contactWhatsapp", "Contact WhatsApp", "text", ""], ["contactWebsite", "Contact website", "text", ""], ["contactEmail", "Contact email", "text", ""], ["contactAddress", "Contact address", "text", ""], ["accentColor", "Accent colour (#RRGGBB)", "text", ""]]],
    ["media-prompt", "Media Prompt", "Prepares a media prompt.", [P]],
    ["media-image-generate", "Image Generate", "Generates an image.", [["prompt", "Prompt", "textarea"], ["provider", "Provider", "select", ["auto", "chatgpt", "nvidia", "local"], "auto"], ["model", "Model"], ["seed", "Seed", "number", 1]]],
    ["media-brand-audit", "Brand Audit", "Checks a frame of the edited video against the brand rules.", [["videoPath", "Video", "text", ""], ["mode", "Mode", "select", ["off", "warn", "block"], "off"], ["frameMs", "Frame at (ms)", "number", 1500], ["handle", "Handle", "text", ""], ["title", "Title", "text", ""], ["hasLogo", "Has a logo", "select", ["yes", "no"], "yes"]]],
    ["media-image-edit", "Image Edit", "Edits an image.", [P]],
    ["media-mask", "Mask", "Masks part of an image.", []],
    ["media-conditioning", "Conditioning", "Guides generation with a reference.", []],
    ["media-background", "Background", "Replaces a background.", [P]],
    ["media-upscale", "Upscale", "Upscales an image.", [["factor", "Factor", "number", 2]]],
    ["media-ffmpeg-edit", "Video Auto-edit", "Brands a Drive video with music, logo, watermark and end card on this computer.", [["driveFileId", "Drive video file ID"], ["driveFileName", "Drive video file name", "text", ""], ["musicFileId", "Music file ID", "text", ""], ["musicFileName", "Music file name", "text", ""], ["musicMode", "Music", "select", ["silent", "always", "never", "replace"], "silent"], ["musicVolume", "Music volume", "number", 0.25], ["logo", "Logo (Drive link or file)", "text", ""], ["logoPosition", "Logo position", "select", ["top-right", "top-left", "bottom-right", "bottom-left"], "top-right"], ["logoSize", "Logo size (% of width)", "number", 18], ["logoOpacity", "Logo opacity", "number", 0.9], ["watermark", "Watermark", "text", ""], ["title", "Title", "text", ""], ["endText", "End card text", "text", ""], ["contactPhone", "Contact phone", "text", ""], ["contactWhatsapp", "Contact WhatsApp", "text", ""], ["contactWebsite", "Contact website", "text", ""], ["contactEmail", "Contact email", "text", ""], ["contactAddress", "Contact address", "text", ""], ["endCardSeconds", "End card seconds", "number", 3.5], ["style", "Card style", "select", ["auto", "motivation", "sales", "work-progress", "project-completion", "none"], "auto"], ["transition", "Transition", "select", ["smooth", "fade", "none"], "smooth"], ["accentColor", "Accent colour (#RRGGBB)", "text", ""], ["aiOutput", "AI caption output", "textarea", ""], ["round", "Round", "text", ""]]],
    ["media-video", "Video Generate", "Generates a video.", [P, ["seed", "Seed", "number", 1]]],
    ["media-frame-interpolate", "Frame Interpolate", "Smooths motion between frames.", []],
    ["media-audio", "Audio Generate", "Generates audio or music.", [P, ["seed", "Seed", "number", 1]]],
    ["media-3d", "3D Generate", "Generates a 3D asset.", [P, ["seed", "Seed", "number", 1]]],
    ["media-compare", "Compare", "Compares two media results.", []],
    ["media-video-motion", "Video Motion", "Adds camera motion to a still.", []],
    ["media-voice-audio-sync", "Voice & Music Sync", "Syncs voice-over and music.", []],
    ["media-composite-branding", "Composite Branding", "Adds logo and end card.", []],
    ["media-bg-removal", "Background Removal", "Removes the background.", []],
    ["media-360-spin", "360 Spin", "Builds a 360° spin.", []],
    ["media-vfx-sizzle", "VFX Sizzle", "Adds a sizzle effect.", []],
    ["media-interior-staging", "Interior Staging", "Stages an empty room.", []],
    ["media-before-after-wipe", "Before / After Wipe", "Builds a before-and-after wipe.", []],
    ["media-car-highway-drive", "Highway Drive", "Places a car on a highway shot.", []],
    ["media-spec-callout", "Spec Callout", "Adds product spec call-outs.", []],
    ["media-liquid-rudo", "Liquid Motion", "Adds a liquid pour effect.", []],
  ],
  project: [
    ["pm-notion-task", "Notion Task", "Creates a Notion task.", [["title", "Title"]]],
    ["pm-jira-issue", "Jira Issue", "Creates a Jira issue.", [["project", "Project"], ["summary", "Summary"]]],
    ["pm-trello-card", "Trello Card", "Creates a Trello card.", [["list", "List"], ["title", "Title"]]],
    ["pm-clickup-task", "ClickUp Task", "Creates a ClickUp task.", [["title", "Title"]]],
    ["pm-asana-task", "Asana Task", "Creates an Asana task.", [["title", "Title"]]],
    ["pm-linear", "Linear Issue", "Creates a Linear issue.", [["title", "Title"]]],
    ["pm-github-issue", "GitHub Issue", "Opens a GitHub issue.", [["repo", "Repository"], ["title", "Title"]]],
    [
      "pm-zemrabusiness-ads-campaign",
      "Zemora Business: Create Ad Campaign",
      "Creates a campaign on the Zemora Business ad network.",
      [["title", "Title"], ["description", "Description", "textarea"], ["imageUri", "Image address"], ["ctaLabel", "Button label"], ["ctaLink", "Button link"], ["placement", "Placement", "text", "home"], ["bannerType", "Banner type", "text", "sponsored"], ["audience", "Audience", "text", "all"]],
    ],
  ],
  devops: [
    ["dev-http-request", "HTTP Request", "Calls an HTTP API.", [["method", "Method", "select", ["GET", "POST", "PUT", "PATCH", "DELETE"], "GET"], ["url", "URL"], ["headers", "Headers (JSON)", "textarea"], ["body", "Body", "textarea"]]],
    ["dev-webhook-send", "Webhook Send", "Posts a payload to a webhook.", [["url", "URL"], ["payload", "Payload (JSON)", "textarea"], ["headers", "Headers (JSON)", "textarea"]]],
    ["dev-code-run", "Run Code", "Runs a script on this computer.", [["code", "Code", "textarea"]]],
    ["dev-github-actions", "GitHub Actions", "Starts a workflow run.", [["repo", "Repository"], ["workflow", "Workflow"]]],
    ["dev-docker", "Docker", "Runs a container on this computer.", [["image", "Image"]]],
  ],
  finance: [
    ["fin-phonepe-link", "PhonePe Link", "Creates a payment link.", [["amount", "Amount", "number"]]],
    ["fin-quickbooks", "QuickBooks", "Creates an invoice.", [["customer", "Customer"]]],
    ["fin-expense-report", "Expense Report", "Totals expenses for a period.", [["period", "Period", "select", ["Daily", "Weekly", "Monthly"], "Monthly"]]],
  ],
  logic: [
    ["logic-if-else", "If / Else", "Chooses a path by a condition.", [["condition", "Condition", "text", "{{input.value}} > 100"], ["trueLabel", "True label", "text", "Pass"], ["falseLabel", "False label", "text", "Fail"]]],
    ["logic-switch", "Switch", "Chooses a path by a value.", [["field", "Field", "text", "input"], ["cases", "Cases (JSON)", "textarea"]]],
    ["logic-peak-slot", "Peak Slot", "Lets the flow on only in a category's peak posting slot.", [["category", "Category", "text", ""], ["slots", "Peak slots", "textarea", SLOTS], ["timezone", "Time zone", "select", ["Asia/Kolkata", "UTC", "America/New_York", "Europe/London"], "Asia/Kolkata"], ["windowMinutes", "Slot window (minutes)", "number", 60], ["ready", "Ready to post", "text", "true"], ["force", "Post now regardless", "text", ""]]],
    ["logic-loop", "Loop", "Repeats over a list.", [["list", "List", "text", "{{data}}"], ["batchSize", "Batch size", "number", 10]]],
    ["logic-wait", "Wait", "Pauses the flow.", [["duration", "Duration", "number", 5], ["unit", "Unit", "select", ["seconds", "minutes", "hours", "days"], "seconds"]]],
    ["logic-merge", "Merge", "Joins parallel paths.", [["mode", "Mode", "select", ["Wait for all", "First result", "Combine arrays"], "Wait for all"]]],
    ["logic-filter", "Filter", "Keeps items that match.", [["condition", "Condition"], ["dedup", "De-duplicate by"]]],
    ["logic-transform", "Transform", "Reshapes data.", [["mapping", "Mapping (JSON)", "textarea"], ["format", "Format", "select", ["JSON", "Text"], "JSON"]]],
    ["logic-aggregate", "Aggregate", "Sums, counts or groups items.", [["operation", "Operation", "select", ["Sum", "Count", "Average", "Group by", "Min", "Max"], "Count"], ["field", "Field"]]],
    ["logic-set-variable", "Set Variable", "Stores a value for later nodes.", [["key", "Key"], ["value", "Value"]]],
    ["logic-respond-webhook", "Respond to Webhook", "Answers the webhook caller.", [["status", "Status", "number", 200], ["body", "Body", "textarea"]]],
    ["logic-subflow", "Subflow", "Runs a reusable subflow.", [["subflowId", "Subflow ID"]]],
  ],
};

function build(catId: string, [id, name, desc, fields = []]: Row): NodeDefinition {
  const category = CATEGORY_BY_ID.get(catId)!;
  const config = fields.map(f);
  if (OWN_SERVICE_NODES.has(id)) config.push({ ...LIVE_FIELDS.find((l) => l.key === "credentialId")! });
  else if (LIVE_CATEGORIES.has(catId) && !INTERNAL_NODES.has(id)) {
    for (const live of LIVE_FIELDS) if (!config.some((c) => c.key === live.key)) config.push({ ...live });
  }
  return {
    id,
    cat: catId,
    category: catId,
    icon: category.icon,
    name,
    desc,
    description: desc,
    color: category.color,
    inputs: catId === "triggers" ? [] : ["input"],
    outputs: id === "logic-if-else" ? ["true", "false"] : ["output"],
    config,
    configSchema: config,
  };
}

export const NODE_REGISTRY: readonly NodeDefinition[] = Object.freeze(
  NODE_CATEGORIES.flatMap((c) => (ROWS[c.id] ?? []).map((row) => build(c.id, row))),
);

const BLUEPRINTS: Array<[string, string, string]> = [
  ["triggers", "Webhook", "Trigger"],
  ["ai", "Bot", "AI"],
  ["messaging", "MessageSquare", "Message"],
  ["email", "Mail", "Email"],
  ["social", "Share2", "Social"],
  ["crm", "Users", "CRM"],
  ["data", "Table", "Data"],
  ["storage", "FolderOpen", "Storage"],
  ["project", "Trello", "Project"],
  ["devops", "Code2", "DevOps"],
  ["finance", "CreditCard", "Finance"],
  ["logic", "GitBranch", "Logic"],
];

// Retired generated types: found by lookup so old graphs open, never offered.
export const LEGACY_GENERATED_NODES: readonly NodeDefinition[] = Object.freeze(
  Array.from({ length: 132 }, (_, i) => {
    const k = i + 1;
    const [cat, icon, label] = BLUEPRINTS[i % BLUEPRINTS.length];
    const config: NodeField[] = [
      { key: "input", label: "Input", type: "text", default: "{{input}}" },
      { key: "mode", label: "Mode", type: "select", options: ["Create", "Update", "Search", "Notify", "Report"], default: "Create" },
      { key: "notes", label: "Notes", type: "textarea" },
    ];
    const name = `${label} Automation ${k}`;
    return {
      id: `${cat}-automation-${String(k).padStart(3, "0")}`,
      cat,
      category: cat,
      icon,
      name,
      desc: `${name} (retired blueprint)`,
      description: `${name} (retired blueprint)`,
      color: CATEGORY_BY_ID.get(cat)!.color,
      inputs: cat === "triggers" ? [] : ["input"],
      outputs: ["output"],
      config,
      configSchema: config,
      legacy: true,
    } satisfies NodeDefinition;
  }),
);

const BY_ID = new Map<string, NodeDefinition>([...LEGACY_GENERATED_NODES, ...NODE_REGISTRY].map((d) => [d.id, d]));
const LEGACY_IDS = new Set(LEGACY_GENERATED_NODES.map((d) => d.id));

export function getNodeDefinition(typeId: string): NodeDefinition | undefined {
  return BY_ID.get(String(typeId ?? "").trim());
}

export function isLegacyBlueprint(typeId: string): boolean {
  return LEGACY_IDS.has(String(typeId ?? "").trim());
}

export function defaultConfig(typeId: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const field of getNodeDefinition(typeId)?.config ?? []) out[field.key] = field.default ?? "";
  return out;
}

// ---- readiness ---------------------------------------------------------------------------

export type Readiness = "ready" | "setup_required" | "credential_required" | "local_runtime_required" | "beta" | "demo_only";

export const READINESS_LABELS: Record<Readiness, string> = {
  ready: "Ready",
  setup_required: "Setup Required",
  credential_required: "Credential Required",
  local_runtime_required: "Local Runtime Required",
  beta: "Beta",
  demo_only: "Demo Only",
};

const READY = new Set([
  "trigger-manual",
  "logic-if-else", "logic-loop", "logic-wait", "logic-transform", "logic-set-variable", "logic-switch",
  "logic-peak-slot", "logic-merge", "logic-filter", "logic-aggregate", "logic-respond-webhook",
  "data-csv-generate", "email-parse", "fin-expense-report",
]);
const SETUP = new Set(["trigger-webhook", "trigger-schedule", "dev-http-request", "dev-webhook-send", "ai-image-gen"]);
const LOCAL = new Set(["dev-code-run", "dev-docker", "trigger-file", "data-sql-query"]);
const ALIASES: Record<string, string> = { http: "dev-http-request", webhook: "dev-webhook-send", slack: "msg-slack-send" };

export function nodeReadiness(rawType: string, isServiceConnected: (typeId: string) => boolean = () => false): Readiness {
  const type = ALIASES[String(rawType ?? "").trim()] ?? String(rawType ?? "").trim();
  if (isLegacyBlueprint(type)) return "beta";
  if (type.startsWith("media-")) return "local_runtime_required";
  if (type === "logic-subflow") return "beta";
  if (READY.has(type)) return "ready";
  if (SETUP.has(type)) return "setup_required";
  if (type.startsWith("ai-")) return "ready";
  if (LOCAL.has(type)) return "local_runtime_required";
  if (type.startsWith("trigger-")) return "setup_required";
  if (/^(msg|email|social|crm|data|file|pm|fin)-/.test(type) || type === "dev-github-actions") {
    return isServiceConnected(type) ? "setup_required" : "credential_required";
  }
  return "setup_required";
}

export function readinessLabel(value: string): string {
  return READINESS_LABELS[value as Readiness] ?? "Demo Only";
}
