// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NEED_CONTACTS, type TelecallerDeps } from "../../services/phonara/telecaller";
import { TelecallerDesk } from "./TelecallerDesk";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box?.remove();
  vi.useRealTimers();
});

function service(contacts: { name: string; phone: string }[]) {
  const posts: { path: string; body: unknown }[] = [];
  let status = { status: "running", stats: { total: 2, dialed: 1, connected: 1, interested_yes: 0, whatsapp_sent: 0, declined: 0, current_contact: "Ravi" } };
  const deps: TelecallerDeps = {
    fetch: async (url, init) => {
      const path = new URL(url).pathname.replace("/api/v1/telecaller", "");
      if (init.method === "POST") posts.push({ path, body: JSON.parse(String(init.body)) });
      const answers: Record<string, unknown> = {
        "/health": { status: "healthy" },
        "/contacts/device": { success: true, contacts },
        "/campaigns/diwali/status": status,
      };
      return Response.json(answers[path] ?? { success: true });
    },
    readSaved: () => "http://127.0.0.1:8012",
    save: () => {},
  };
  return { deps, posts, setStatus: (s: typeof status) => (status = s) };
}

async function mount(deps: TelecallerDeps) {
  box = document.createElement("div");
  document.body.append(box);
  root = createRoot(box);
  await act(async () => root!.render(<TelecallerDesk deps={deps} />));
  for (let i = 0; i < 5; i++) await act(async () => {});
}

const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;

describe("telecaller campaigns", () => {
  it("starting without contacts says so and opens the contact hub", async () => {
    const s = service([]);
    await mount(s.deps);
    await act(async () => button("Campaign").click());
    await act(async () => button("Start Campaign").click());
    expect(box.textContent).toContain(NEED_CONTACTS);
    expect(button("Contact Hub").getAttribute("aria-selected")).toBe("true");
    expect(s.posts).toEqual([]);
  });

  it("a running campaign is polled, paused, resumed and stopped", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const s = service([
      { name: "Ravi", phone: "+911" },
      { name: "Sita", phone: "+912" },
    ]);
    await mount(s.deps);
    await act(async () => button("Campaign").click());
    await act(async () => button("Start Campaign").click());
    expect(s.posts[0]).toMatchObject({ path: "/campaigns/custom/start", body: { persona: "te_female_madhuri", delay_sec: 10, template_id: "diwali_interiors" } });
    expect((s.posts[0].body as { contacts: unknown[] }).contacts).toHaveLength(2);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2600)));
    const line = () => box.querySelector("[data-campaign-status]")!;
    expect(line().textContent).toContain("dialed 1/2");
    expect(line().textContent).toContain("now Ravi");
    await act(async () => button("Pause").click());
    expect(line().getAttribute("data-campaign-status")).toBe("paused");
    s.setStatus({ status: "paused", stats: { total: 2, dialed: 1, connected: 1, interested_yes: 0, whatsapp_sent: 0, declined: 0, current_contact: "Ravi" } });
    await act(async () => button("Resume").click());
    await act(async () => button("Stop").click());
    expect(s.posts.map((p) => p.path).slice(1)).toEqual(["/campaigns/diwali/pause", "/campaigns/diwali/resume", "/campaigns/diwali/stop"]);
    expect(line().getAttribute("data-campaign-status")).toBe("stopped");
  });
});
