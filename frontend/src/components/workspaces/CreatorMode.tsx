// The creator studio: four areas (Plan, Assets, Produce, Export), a project
// type that decides which rooms each area shows, the specialist tools any
// type can open, and the schedule. The header says how the project was last
// kept.
import { useEffect, useState } from "react";
import { useShell } from "../../store/shellStore";
import { CREATOR_SAVED_EVENT, creatorProjectType, getActiveCreatorProject, SAVE_LABELS, saveCreatorProject, type CreatorProject, type ProjectType, type SaveResult } from "../../services/studios/creator";
import { CreatorStudio } from "../creator/CreatorStudio";
import { ScheduleScreen } from "../creator/ScheduleScreen";
import { CreatorProjects } from "../studios/CreatorProjects";
import { ProductShotsRoom } from "../studios/ProductShots";
import { AssetLibrary } from "../creator/rooms/AssetLibrary";
import { ComicReader } from "../creator/rooms/ComicReader";
import { DramaRoom } from "../creator/rooms/DramaRoom";
import { downloadManifest, ExportRoom } from "../creator/rooms/ExportRoom";
import { NarrationRoom } from "../creator/rooms/NarrationRoom";
import { AnimationRoom, ClipsRoom, FootageRoom, IllustrationRoom, WebStudioRoom } from "../creator/rooms/PlanRooms";
import { ScenesRoom } from "../creator/rooms/ScenesRoom";
import { AREAS, nextArea, ROOM_LABELS, roomFor, ROOMS, TOOLS, TYPES, type Area, type Room } from "../creator/rooms/rooms";
import "../creator/rooms/rooms.css";

export default function CreatorMode() {
  const text = useShell((s) => s.modeText.creator);
  const [project, setProject] = useState<CreatorProject | null>(() => getActiveCreatorProject());
  const [type, setType] = useState<ProjectType>(() => (text ? "reel" : creatorProjectType(project)));
  // A reel is made in the reel studio, so the studio opens there for one.
  const [area, setArea] = useState<Area>(() => (type === "reel" ? "produce" : "plan"));
  const [room, setRoom] = useState<Room>(() => roomFor(type, area));
  const [schedule, setSchedule] = useState(false);
  const [saved, setSaved] = useState<SaveResult | null>(() => (project ? "saved" : null));
  const [generateNow, setGenerateNow] = useState(false);
  const [note, setNote] = useState<string | null>(null);

  useEffect(() => {
    const on = (e: Event) => {
      setSaved((e as CustomEvent<{ saveResult: SaveResult }>).detail.saveResult);
      setProject(getActiveCreatorProject());
    };
    window.addEventListener(CREATOR_SAVED_EVENT, on);
    return () => window.removeEventListener(CREATOR_SAVED_EVENT, on);
  }, []);

  const openArea = (a: Area, t: ProjectType = type) => {
    setSchedule(false);
    setNote(null);
    setArea(a);
    setRoom(roomFor(t, a));
  };
  const chooseType = (t: ProjectType) => {
    setType(t);
    setRoom(roomFor(t, area));
    setSchedule(false);
    const p = getActiveCreatorProject();
    if (p && p.projectType !== t) saveCreatorProject({ ...p, projectType: t, updatedAt: new Date().toISOString() });
  };
  const act = () => {
    setNote(null);
    if (area === "produce") {
      setSchedule(false);
      setRoom("preview");
      setGenerateNow(true);
    } else if (area === "export") {
      const p = getActiveCreatorProject();
      setNote(p ? `${downloadManifest(p)} was handed to your downloads.` : "No project yet. Make one in Plan → Storyboard first.");
    } else openArea(nextArea(area));
  };

  const body = (() => {
    if (schedule) return <ScheduleScreen />;
    switch (room) {
      case "storyboard":
        return <CreatorProjects />;
      case "autoreel":
        return <CreatorStudio initialRequest={text} onOpenSchedule={() => setSchedule(true)} />;
      case "narration":
        return <NarrationRoom />;
      case "story-source":
        return <DramaRoom />;
      case "assets":
        return (
          <>
            <AssetLibrary />
            {type === "product" && (
              <section className="zem-room">
                <h3>Product shots</h3>
                <ProductShotsRoom />
              </section>
            )}
          </>
        );
      case "comics":
        return <ComicReader project={project} />;
      case "clips":
        return <ClipsRoom project={project} />;
      case "footage":
        return <FootageRoom project={project} />;
      case "illustration":
        return <IllustrationRoom project={project} />;
      case "animation":
        return <AnimationRoom project={project} />;
      case "webstudio":
        return <WebStudioRoom />;
      case "preview":
        return <ScenesRoom generateNow={generateNow} onGenerating={() => setGenerateNow(false)} />;
      case "export":
        return <ExportRoom project={project} />;
    }
  })();

  const action = AREAS.find((a) => a.id === area)!.action;
  return (
    <div className="zem-fullbleed" data-mode-screen="creator" style={{ flexDirection: "column" }}>
      <header className="zem-creator-head">
        <h2>ZEZ IVOZERI</h2>
        <div className="zem-studio-tabs" role="tablist" aria-label="Creator areas">
          {AREAS.map((a) => (
            <button key={a.id} type="button" role="tab" aria-selected={!schedule && area === a.id} onClick={() => openArea(a.id)}>
              {a.label}
            </button>
          ))}
          <button type="button" role="tab" aria-selected={schedule} onClick={() => setSchedule(true)}>
            Schedule
          </button>
        </div>
        <div className="zem-creator-types" role="group" aria-label="Project type">
          {TYPES.map((t) => (
            <button key={t.id} type="button" aria-pressed={type === t.id} onClick={() => chooseType(t.id)}>
              {t.label}
            </button>
          ))}
        </div>
        {!schedule && (
          <button type="button" className="zem-primary-btn" onClick={act}>
            {action}
          </button>
        )}
        {saved && <span data-save-label={saved}>{SAVE_LABELS[saved]}</span>}
      </header>
      {!schedule && (
        <>
          <div className="zem-creator-rooms" role="tablist" aria-label="Rooms">
            {ROOMS[type][area].map((r) => (
              <button key={r} type="button" role="tab" aria-selected={room === r} onClick={() => setRoom(r)}>
                {ROOM_LABELS[r]}
              </button>
            ))}
          </div>
          <div className="zem-creator-tools" role="group" aria-label="Tools">
            Tools:
            {TOOLS.map((r) => (
              <button key={r} type="button" aria-pressed={room === r} onClick={() => setRoom(r)}>
                {ROOM_LABELS[r]}
              </button>
            ))}
          </div>
        </>
      )}
      {note && <p className="zem-room-note" style={{ padding: "0 16px" }}>{note}</p>}
      <div className="zem-creator-body">{body}</div>
    </div>
  );
}
