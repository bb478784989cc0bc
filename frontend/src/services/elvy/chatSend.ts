// Sending one typed message through the companion brain; the reply lands
// in the popup chat.
import { errorText } from "../../lib/invoke";
import type { AttachedBlock } from "./attachedFile";
import { elvyBrain } from "./brain";
import { isStopUtterance } from "../companion/stop";
import { companionWakeWords, isTargetWakeWord } from "../companion/settings";
import { voiceOutput } from "../voiceOutput/speak";
import { addAssistantMessage, addUserMessage } from "./chatLog";

export const companionBrain = () =>
  elvyBrain(
    (text) => void voiceOutput.speak(text),
    () => voiceOutput.stopSpeaking(),
  );

// An attached file travels after the typed text; the chat shows only its
// reference.
export async function sendChatMessage(text: string, attached?: AttachedBlock): Promise<void> {
  // A stop, or a message addressed to the companion, cuts its speech short.
  if (!attached && (isStopUtterance(text) || isTargetWakeWord(text, undefined, { words: companionWakeWords() }))) voiceOutput.stopSpeaking();
  addUserMessage(attached ? [text, `\u{1F4CE} ${attached.reference}`].filter(Boolean).join("\n") : text);
  try {
    const r = await companionBrain().submit(text, "chat", attached?.block);
    if (r.reply) addAssistantMessage(r.reply, undefined, true);
  } catch (error) {
    addAssistantMessage(`Notice: ${errorText(error) || "AI service did not respond"}`, undefined, true);
  }
}
