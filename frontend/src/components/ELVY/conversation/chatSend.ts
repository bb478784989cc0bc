// Sending one typed message through the companion brain; the reply lands
// in the popup chat.
import { errorText } from "../../../lib/invoke";
import { elvyBrain } from "../../../services/elvy/brain";
import { isStopUtterance } from "../../../services/elvy/stop";
import { voiceOutput } from "../../../services/voiceOutput/speak";
import { addAssistantMessage, addUserMessage } from "./chatLog";

export const companionBrain = () =>
  elvyBrain(
    (text) => void voiceOutput.speak(text),
    () => voiceOutput.stopSpeaking(),
  );

export async function sendChatMessage(text: string): Promise<void> {
  if (isStopUtterance(text)) voiceOutput.stopSpeaking();
  addUserMessage(text);
  try {
    const r = await companionBrain().submit(text, "chat");
    if (r.reply) addAssistantMessage(r.reply, undefined, true);
  } catch (error) {
    addAssistantMessage(`Notice: ${errorText(error) || "AI service did not respond"}`, undefined, true);
  }
}
