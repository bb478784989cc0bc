import { useState } from "react";
import { useShell } from "../../store/shellStore";
import { CreatorStudio } from "../creator/CreatorStudio";
import { CreatorProjects } from "../studios/CreatorProjects";
import { ScheduleScreen } from "../creator/ScheduleScreen";

export default function CreatorMode() {
  const text = useShell((s) => s.modeText.creator);
  const [room, setRoom] = useState<"reel" | "projects" | "schedule">("reel");
  return (
    // The rooms' tabs above the room, not beside it.
    <div className="zem-fullbleed" data-mode-screen="creator" style={{ flexDirection: "column" }}>
      <div className="zem-studio-tabs" role="tablist" style={{ padding: "8px 16px 0" }}>
        <button type="button" role="tab" aria-selected={room === "reel"} onClick={() => setRoom("reel")}>
          Reel
        </button>
        <button type="button" role="tab" aria-selected={room === "projects"} onClick={() => setRoom("projects")}>
          Projects
        </button>
        <button type="button" role="tab" aria-selected={room === "schedule"} onClick={() => setRoom("schedule")}>
          Schedule
        </button>
      </div>
      {room === "reel" ? <CreatorStudio initialRequest={text} onOpenSchedule={() => setRoom("schedule")} /> : room === "projects" ? <CreatorProjects /> : <ScheduleScreen />}
    </div>
  );
}
