// Loopback stand-ins of the Graph API (reel container, resumable upload,
// status, publish, permalink; Page videos) and of YouTube's resumable
// upload, for the cases that publish a finished reel. `fail` makes the next
// container request answer with a Graph error; the settings point the
// native publishing code at this server.
import { recordingServer } from "./support.mjs";

export async function startFakeSocial() {
  let published = 0;
  const state = { fail: null, permalinks: [] };
  const server = await recordingServer(({ method, path }) => {
    const url = new URL(path, "http://fake");
    const p = url.pathname;
    let m;
    if (method === "POST" && (m = /^\/v20\.0\/(\d+)\/media$/.exec(p))) {
      if (state.fail) {
        const error = state.fail;
        state.fail = null;
        return { status: 400, body: { error: { message: error, type: "OAuthException", code: 190 } } };
      }
      return { status: 200, body: { id: `cont_${m[1].slice(-4)}_${published + 1}` } };
    }
    if (method === "POST" && /^\/ig-api-upload\/v20\.0\/cont_\w+$/.test(p)) return { status: 200, body: { success: true, message: "Upload successful." } };
    if (method === "GET" && /^\/v20\.0\/cont_\w+$/.test(p)) return { status: 200, body: { status_code: "FINISHED", status: "Finished: Media has been uploaded" } };
    if (method === "POST" && /^\/v20\.0\/\d+\/media_publish$/.test(p)) {
      published += 1;
      return { status: 200, body: { id: `1790000000000${published}` } };
    }
    if (method === "GET" && (m = /^\/v20\.0\/(1790000000000\d+)$/.exec(p))) {
      const link = `https://www.instagram.com/reel/Cfake${m[1].slice(-2)}/`;
      state.permalinks.push(link);
      return { status: 200, body: { permalink: link, id: m[1] } };
    }
    if (method === "POST" && (m = /^\/v20\.0\/(\d+)\/videos$/.exec(p))) return { status: 200, body: { id: "880000000000001" } };
    if (method === "POST" && p === "/upload/youtube/v3/videos") return { status: 200, headers: { location: `${server.url}/upload-session/yt-1` }, body: {} };
    if (method === "PUT" && p === "/upload-session/yt-1")
      return { status: 200, body: { id: "ytFake12345", snippet: { channelId: "UC1", channelTitle: "Teak House" }, status: { privacyStatus: "unlisted" } } };
    return { status: 404, body: { error: { message: `no route ${method} ${p}` } } };
  });
  const settings = {
    graph_api_host: server.url,
    graph_upload_host: server.url,
    graph_video_host: server.url,
    google_api_host: server.url,
    publish_status_wait_ms: 0,
  };
  return { ...server, state, settings };
}
