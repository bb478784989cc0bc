import { describe, expect, it } from "vitest";
import {
  OFFLINE,
  appendPlaceholder,
  filterContacts,
  liveCallTarget,
  liveCallUrl,
  mergeContacts,
  readLiveCallMessage,
  resolveAudio,
  telecallerApi,
  telecallerFetch,
  type Contact,
  type TelecallerDeps,
} from "./telecaller";
import { NOT_A_SHEET, xlsxToCsv } from "./xlsx";

function deps(answering: string[], saved: string | null = null) {
  const tried: string[] = [];
  const inits: RequestInit[] = [];
  const state = { saved, connected: null as boolean | null };
  const d: TelecallerDeps = {
    fetch: async (url, init) => {
      tried.push(url);
      inits.push(init);
      if (!answering.some((a) => url.startsWith(a))) throw new TypeError("Failed to fetch");
      return Response.json({ success: true, status: "healthy" });
    },
    readSaved: () => state.saved,
    save: (u) => (state.saved = u),
    onConnection: (c) => (state.connected = c),
  };
  return { d, tried, inits, state };
}

describe("reaching the telecaller service", () => {
  it.each([
    ["the saved address answers", ["http://10.0.0.9:8012"], "http://10.0.0.9:8012", ["http://10.0.0.9:8012"], "http://10.0.0.9:8012"],
    ["only localhost answers: it becomes the saved address", ["http://localhost:8012"], null, ["http://127.0.0.1:8012", "http://localhost:8012"], "http://localhost:8012"],
    ["a saved address with a password is not used", ["http://127.0.0.1:8012"], "http://u:pw@10.0.0.9:8012", ["http://127.0.0.1:8012"], "http://127.0.0.1:8012"],
    ["the saved one is down, the default answers", ["http://127.0.0.1:8012"], "http://10.0.0.9:8012/", ["http://10.0.0.9:8012", "http://127.0.0.1:8012"], "http://127.0.0.1:8012"],
  ])("%s", async (_what, answering, saved, tried, savedAfter) => {
    const h = deps(answering, saved);
    await telecallerFetch("/api/v1/telecaller/health", {}, h.d);
    expect(h.tried.map((u) => u.replace("/api/v1/telecaller/health", ""))).toEqual(tried);
    expect(h.state.saved?.replace(/\/$/, "")).toBe(savedAfter);
    expect(h.state.connected).toBe(true);
    for (const init of h.inits) expect(init.credentials).toBe("omit");
  });

  it("nothing answers: offline, each address tried once", async () => {
    const h = deps([]);
    await expect(telecallerFetch("/x", {}, h.d)).rejects.toThrow(OFFLINE);
    expect(h.tried).toEqual(["http://127.0.0.1:8012/x", "http://localhost:8012/x"]);
    expect(h.state.connected).toBe(false);
  });

  it("a test call sends the script, template, persona and channel", async () => {
    const bodies: unknown[] = [];
    const api = telecallerApi({
      fetch: async (_u, init) => {
        bodies.push(JSON.parse(String(init.body)));
        return Response.json({ success: true, caller_id: "+914000000000" });
      },
      readSaved: () => null,
      save: () => {},
    });
    await expect(api.testCall({ phone: "+919876543210", persona: "te_female_madhuri", custom_script: "నమస్కారం", template_id: "ugadi_new_year", channel: "sim" })).resolves.toMatchObject({ caller_id: "+914000000000" });
    expect(bodies[0]).toEqual({ phone: "+919876543210", scenario: "custom_festival_campaign", persona: "te_female_madhuri", custom_script: "నమస్కారం", template_id: "ugadi_new_year", channel: "sim" });
  });

  it.each([
    [{ success: false, error: "Gateway busy" }, 200, "Gateway busy"],
    [{ detail: "bad phone" }, 422, "bad phone"],
    [null, 500, "Telecaller service error (HTTP 500)"],
  ])("a failing answer %j (%i) is an error, never success", async (body, status, text) => {
    const api = telecallerApi({ fetch: async () => new Response(body ? JSON.stringify(body) : "", { status }), readSaved: () => null, save: () => {} });
    await expect(api.startCampaign({ contacts: [], persona: "p", delay_sec: 10, custom_script: "", template_id: "t" })).rejects.toThrow(text);
  });
});

describe("contacts", () => {
  const c = (phone: string, name = phone): Contact => ({ name, phone, source: "old" });

  it("merging keeps old numbers the new list lacks and lets new entries win", () => {
    const merged = mergeContacts([c("+911", "Old One"), c("+912")], [{ name: "New One", phone: "+911", source: "" }, { name: "Three", phone: "+913", source: "" }], "📋 Pasted");
    expect(merged.map((x) => [x.phone, x.name, x.source])).toEqual([
      ["+912", "+912", "old"],
      ["+911", "New One", "📋 Pasted"],
      ["+913", "Three", "📋 Pasted"],
    ]);
  });

  it("150 contacts show 100 rows; the filter matches names without case and phone text", () => {
    const list = Array.from({ length: 150 }, (_, i) => c(`+91${9000000000 + i}`, i === 7 ? "Lakshmi" : `c${i}`));
    expect(filterContacts(list, "")).toMatchObject({ matched: 150 });
    expect(filterContacts(list, "").rows).toHaveLength(100);
    expect(filterContacts(list, "LAKSH").rows.map((x) => x.name)).toEqual(["Lakshmi"]);
    expect(filterContacts(list, "9000000149").rows).toHaveLength(1);
  });

  it("a placeholder goes after a blank", () => {
    expect(appendPlaceholder("Hello", "{customer_name}")).toBe("Hello {customer_name}");
    expect(appendPlaceholder("", "{customer_name}")).toBe("{customer_name}");
  });
});

describe("live calls and audio", () => {
  // What the desk acts on from the service: the agent's line with the audio
  // it names (the data address first), a halt, and nothing else.
  it.each([
    ["a line with both audios", { type: "agent_speech", text: "నమస్కారం", persona: "te_female_madhuri", audio_data_uri: "data:audio/wav;base64,AA==", audio_url: "/a.wav" }, { type: "agent_speech", text: "నమస్కారం", persona: "te_female_madhuri", audio: "data:audio/wav;base64,AA==" }],
    ["a line with a path", { type: "agent_speech", text: "Hi", audio_url: "/a.wav" }, { type: "agent_speech", text: "Hi", persona: undefined, audio: "/a.wav" }],
    ["a line without audio or text", { type: "agent_speech" }, { type: "agent_speech", text: "", persona: undefined, audio: null }],
    ["a halt", { type: "audio_halted" }, { type: "audio_halted" }],
    ["another kind", { type: "call_summary", text: "done" }, null],
    ["no JSON", "not json", null],
    ["null", null, null],
  ])("reads %s", (_what, message, event) => {
    expect(readLiveCallMessage(typeof message === "string" ? message : JSON.stringify(message))).toEqual(event);
  });

  it.each([
    ["the test number, a contact's", "+91 2", [{ name: "Ravi", phone: "+91 1" }, { name: "Sita", phone: "+91 2" }], { phone: "+91 2", name: "Sita" }],
    ["the test number, no contact's", "+91 9", [{ name: "Ravi", phone: "+91 1" }], { phone: "+91 9", name: "" }],
    ["the first contact", "", [{ name: "Ravi", phone: "+91 1" }, { name: "Sita", phone: "+91 2" }], { phone: "+91 1", name: "Ravi" }],
    ["nobody", "", [], { phone: "", name: "" }],
  ])("a live call is with %s", (_what, testPhone, contacts, target) => {
    expect(liveCallTarget(testPhone, contacts as Contact[])).toEqual(target);
  });

  it.each([
    ["http:", "ws:"],
    ["https:", "wss:"],
  ])("a page over %s opens %s to the service's host", (page, scheme) => {
    const { url, callId } = liveCallUrl("http://127.0.0.1:8012", { persona: "te_male_aditya", template_id: "t", custom_script: "s & t", customer_name: "Ravi", phone: "+91 1" }, page, 1700000000000);
    expect(callId).toBe("live_1700000000000");
    const u = new URL(url);
    expect(u.protocol).toBe(scheme);
    expect(u.host).toBe("127.0.0.1:8012");
    expect(u.pathname).toBe("/ws/telecaller/stream/live_1700000000000");
    expect(Object.fromEntries(u.searchParams)).toEqual({ persona: "te_male_aditya", scenario: "custom_festival_campaign", template_id: "t", custom_script: "s & t", customer_name: "Ravi", phone: "+91 1" });
  });

  it.each([
    ["data:audio/wav;base64,UklGRg==", "data:audio/wav;base64,UklGRg=="],
    ["/static/a.wav", "http://127.0.0.1:8012/static/a.wav"],
    ["http://127.0.0.1:8012/b.wav", "http://127.0.0.1:8012/b.wav"],
    ["javascript:alert(1)", null],
    ["data:text/html;base64,PHNjcmlwdD4=", null],
    [42, null],
  ])("audio %j plays as %j", (ref, expected) => {
    expect(resolveAudio(ref, "http://127.0.0.1:8012")).toBe(expected);
  });
});

describe("spreadsheet contacts", () => {
  const fixture =
    "UEsDBBQAAAAIADGQkF3HHBc8CgAAAAgAAAATAAAAW0NvbnRlbnRfVHlwZXNdLnhtbLMJqSxILda3AwBQSwMEFAAAAAgAMZCQXcb9FIZbAAAAkQAAABQAAAB4bC9zaGFyZWRTdHJpbmdzLnhtbLMpLi6xsynOtLMpsctLzE210Qdy9UF8iFhBRn4ehmBQYlmmglpiboG1gnO+joJPSQqqiiKQogcbdjzY2PBgwxKIXBFUWOHBhmUPNrY/2LD1wYb9cCmwVn2QWwBQSwMEFAAAAAgAMZCQXXVEH/aQAAAAMgEAABgAAAB4bC93b3Jrc2hlZXRzL3NoZWV0MS54bWxt0FsKwyAQBdCthNnARE36gMlAmu6gKwhBqLQkRcVsvyZtrX18qfcOBxyaJ3txZ60903oce98z2WkubAMCmIbl0goofAMuvgOXhIEJh2d3yDuROoxGgmSCZDYsvyC5pvvddlNXSoryv6WSpTJLfVrdozPj1Yz65G2cMY7JMwRzA8L4XVyCH72CV4DZPvC9pjtQSwECFAMUAAAACAAxkJBdxxwXPAoAAAAIAAAAEwAAAAAAAAAAAAAAgAEAAAAAW0NvbnRlbnRfVHlwZXNdLnhtbFBLAQIUAxQAAAAIADGQkF3G/RSGWwAAAJEAAAAUAAAAAAAAAAAAAACAATsAAAB4bC9zaGFyZWRTdHJpbmdzLnhtbFBLAQIUAxQAAAAIADGQkF11RB/2kAAAADIBAAAYAAAAAAAAAAAAAACAAcgAAAB4bC93b3Jrc2hlZXRzL3NoZWV0MS54bWxQSwUGAAAAAAMAAwDJAAAAjgEAAAAA";

  it("converts the first sheet to CSV with shared, rich and inline strings", async () => {
    const bytes = Uint8Array.from(atob(fixture), (ch) => ch.charCodeAt(0));
    await expect(xlsxToCsv(bytes)).resolves.toBe('name,phone\n"Ravi & Co, Ltd",9876543210\nసీత దేవి,,"""vip"""');
  });

  it.each([
    ["plain text", new TextEncoder().encode("name,phone\nA,1")],
    ["an empty file", new Uint8Array(0)],
    ["a zip cut short", Uint8Array.from(atob(fixture), (ch) => ch.charCodeAt(0)).slice(0, 300)],
  ])("%s is refused", async (_what, bytes) => {
    await expect(xlsxToCsv(bytes)).rejects.toThrow(NOT_A_SHEET);
  });
});
