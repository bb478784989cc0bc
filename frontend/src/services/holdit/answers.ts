// The hold flow's answer slots in this program: music through the media
// commands, a visual lesson over the desktop, and the region explainer on
// the marked area's crop (whose image sources are kept for follow-ups).
import { zemAuth } from "../auth";
import { isTeachingFollowup, readTeachingContext } from "../lessons/context";
import { openLessonReply } from "../lessons/open";
import { playRequestedMusic } from "../music/desktop";
import { captureMarkedScreen, explainRegion } from "../vision";
import type { HoldItDeps } from "./holdIt";
import { forgetImageResults, keepImageResults } from "./imageResults";

const owner = () => zemAuth.profile?.id ?? zemAuth.profile?.email ?? null;

export function holdItAnswers(): Pick<HoldItDeps, "music" | "lesson" | "lessonFollowup" | "explainRegion" | "crop" | "forgetEarlier"> {
  return {
    music: async (question, o) => (await playRequestedMusic(question, { telugu: o.language === "te", isCurrent: o.isCurrent }))?.message ?? null,
    lessonFollowup: (question) => isTeachingFollowup(question, readTeachingContext(owner())),
    lesson: (question, o) => openLessonReply(question, o.selection?.bbox ?? null, { selectedCapture: o.crop, history: o.history, language: o.language, autoplay: true, openOverlay: true }),
    explainRegion: async (question, selection, o) => {
      // The explainer keeps its own conversation (and may hand a code change
      // to the coding agent), so the chat history is not passed.
      const r = await explainRegion({ bbox: selection.bbox, question, language: o.language, selectedCapture: o.crop, replyMode: o.mode });
      if (r.type === "vision_unavailable") return { text: r.text, kind: "unavailable" };
      if (r.type === "agent_dispatched") return { text: r.text, kind: "dispatched" };
      if (r.imageMatches?.length) keepImageResults(r.imageMatches);
      return { text: r.text, kind: "answer" };
    },
    crop: (bbox) => captureMarkedScreen(bbox),
    forgetEarlier: forgetImageResults,
  };
}
