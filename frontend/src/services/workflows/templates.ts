// The built-in templates whose graphs ship with the app: the two publishing
// flows. Everything else in the gallery comes from the catalogue or the
// user's own templates.
import type { Template } from "./catalog";

const TZ = "Asia/Kolkata";
const out = (n: string, field: string) => `{{nodes.${n}.output.${field}}}`;
const node = (id: string, typeId: string, x: number, y: number, label: string, config: Record<string, unknown>) => ({ id, typeId, x, y, label, desc: "", config });

export const RUDO_TEMPLATES: Template[] = [
  {
    id: "drive-to-social-autopublisher",
    name: "Drive → Auto-edit → Peak-time social publish",
    icon: "Clapperboard",
    category: "📱 Social Media",
    difficulty: "Advanced",
    estimatedTime: "30 min",
    desc: "Takes the next unpublished clip from Drive, waits for its peak posting slot, writes the caption, brands the video and publishes it to Instagram and Facebook, then logs the result.",
    tags: ["drive", "instagram", "facebook", "reel", "schedule", "publish"],
    credentialServices: ["google", "instagram", "facebook"],
    nodes: [
      node("n1", "trigger-schedule", 40, 100, "Every hour", { cron: "0 * * * *", timezone: TZ }),
      node("n2", "file-gdrive-next-video", 270, 100, "Next unpublished clip", { rootFolderId: "", musicFolder: "Audio_Tracks", reEditRounds: false, minRepeatDays: 45, logSpreadsheetId: "", logSheet: "Publish log", timezone: TZ, windowMinutes: 60 }),
      node("n3", "logic-peak-slot", 500, 100, "Peak slot now?", { category: out("n2", "category"), ready: out("n2", "found"), slots: out("n2", "slots"), timezone: out("n2", "timezone"), windowMinutes: out("n2", "windowMinutes"), force: out("n2", "burstReady") }),
      node("n4", "ai-agent", 730, 100, "Caption & SEO title", {
        prompt: `Return JSON only with: title (under 70 characters), caption (2-3 lines), hashtags (8 to 15, without #), description (two paragraphs), tags (10), style (one of motivation, sales, work-progress, project-completion). File: ${out("n2", "fileName")}. Category: ${out("n2", "category")}.`,
      }),
      node("n5", "media-ffmpeg-edit", 960, 100, "Auto-edit", { driveFileId: out("n2", "fileId"), driveFileName: out("n2", "fileName"), musicFileId: out("n2", "musicFileId"), musicFileName: out("n2", "musicFileName"), round: out("n2", "round"), musicMode: "replace", watermark: "@yourbrand", endText: "Follow for more", style: "auto", transition: "smooth", aiOutput: "{{nodes.n4.output}}" }),
      node("n10", "media-brand-audit", 40, 270, "Brand check", { videoPath: out("n5", "videoPath"), mode: "off", frameMs: 1500, handle: "@yourbrand", title: out("n5", "title") }),
      node("n6", "social-instagram-reel", 270, 270, "Instagram Reel", { videoPath: out("n5", "videoPath"), publishAllowed: out("n10", "publish"), shareToFeed: true, coverFrameMs: 1500 }),
      node("n7", "social-youtube-upload", 500, 440, "YouTube Short", { videoPath: out("n5", "videoPath"), privacy: "public", categoryId: "auto", madeForKids: "no", aiContent: "auto", paidPromotion: "no", notifySubscribers: "yes" }),
      node("n8", "social-facebook-video", 500, 270, "Facebook Video", { videoPath: out("n5", "videoPath"), publishAllowed: out("n10", "publish") }),
      node("n9", "data-publish-log", 730, 270, "Publish log", {
        spreadsheetId: out("n2", "logSpreadsheetId"),
        sheet: out("n2", "logSheet"),
        video: "{{nodes.n2.output}}",
        track: out("n2", "musicFileName"),
        round: out("n2", "round"),
        instagram: "{{nodes.n6.output}}",
        youtube: "{{nodes.n7.output}}",
        facebook: "{{nodes.n8.output}}",
        videoPath: out("n5", "videoPath"),
        sourcePath: out("n5", "sourcePath"),
        musicPath: out("n5", "musicPath"),
        logoPath: out("n5", "logoPath"),
      }),
    ],
    edges: [
      { from: "n1", to: "n2" },
      { from: "n2", to: "n3" },
      { from: "n3", to: "n4", branch: "publish" },
      { from: "n4", to: "n5" },
      { from: "n5", to: "n10" },
      { from: "n10", to: "n6" },
      { from: "n6", to: "n8" },
      { from: "n8", to: "n9" },
    ],
  },
  {
    id: "drive-photo-instagram-facebook",
    name: "Drive photos -> Instagram + Facebook",
    icon: "Share2",
    category: "📱 Social Media",
    difficulty: "Intermediate",
    estimatedTime: "20 min",
    desc: "Every day takes the next photo from Drive, writes a caption, tidies and brands it, posts it to Instagram and Facebook, and logs the result.",
    tags: ["drive", "instagram", "facebook", "photo", "schedule", "publish"],
    credentialServices: ["google", "instagram", "facebook"],
    nodes: [
      node("n1", "trigger-schedule", 40, 100, "Every day", { cron: "0 11 * * *", timezone: TZ }),
      node("n2", "file-gdrive-next-image", 270, 100, "Next photo", { rootFolderId: "", logSpreadsheetId: "", logSheet: "Photo log" }),
      node("n3", "ai-agent", 500, 100, "Caption & hashtags", {
        prompt: `Write, as the studio that did the work and inventing no facts, JSON with: caption (2-4 short lines), hashtags (10-15, without #), title (under 60 characters). Photo: ${out("n2", "fileName")}.`,
      }),
      node("n4", "media-photo-post-edit", 730, 100, "Tidy up the photo", { driveFileId: out("n2", "fileId"), driveFileName: out("n2", "fileName"), shape: "portrait", logoPosition: "top-right", logoSize: 18, logoOpacity: 0.9, watermark: "@yourbrand" }),
      node("n5", "social-instagram-photo", 960, 100, "Instagram Photo", { imagePath: out("n4", "imagePath"), caption: out("n3", "caption") }),
      node("n6", "social-facebook-photo", 40, 270, "Facebook Photo", { imagePath: out("n4", "imagePath"), message: out("n3", "caption") }),
      node("n7", "data-publish-log", 270, 270, "Photo log", {
        spreadsheetId: out("n2", "logSpreadsheetId"),
        sheet: out("n2", "logSheet"),
        video: "{{nodes.n2.output}}",
        instagram: "{{nodes.n5.output}}",
        facebook: "{{nodes.n6.output}}",
        videoPath: out("n4", "imagePath"),
        sourcePath: out("n4", "sourcePath"),
        logoPath: out("n4", "logoPath"),
      }),
    ],
    edges: [
      { from: "n1", to: "n2" },
      { from: "n2", to: "n3" },
      { from: "n3", to: "n4" },
      { from: "n4", to: "n5" },
      { from: "n5", to: "n6" },
      { from: "n6", to: "n7" },
    ],
  },
];

export const BUILT_TEMPLATES_KEY = "zemra.rudo.builtTemplates.v1";
