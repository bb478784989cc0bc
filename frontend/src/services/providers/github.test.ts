import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetchGitHubRepos, fetchGitHubUser } from "./github";

// A loopback stand-in for the GitHub API: the token decides the answer.
let server: Server;
let base = "";
const seen: Array<{ url: string; auth: string; accept: string }> = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    const auth = String(req.headers.authorization ?? "");
    seen.push({ url: req.url ?? "", auth, accept: String(req.headers.accept ?? "") });
    const status = auth.endsWith("revoked") ? 401 : auth.endsWith("broken") ? 500 : 200;
    res.writeHead(status, { "content-type": "application/json" });
    if (req.url === "/user") res.end(auth.endsWith("odd") ? "[]" : JSON.stringify({ login: "octo", name: "Oc To", avatar_url: "a", html_url: "h", public_repos: 3, total_private_repos: 1 }));
    else res.end(JSON.stringify([{ id: 1, name: "r", full_name: "octo/r", private: false, html_url: "h", clone_url: "c", default_branch: "", description: null, updated_at: "t" }]));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", () => ok()));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

describe("GitHub account", () => {
  it("reads the user with the token as a bearer and the GitHub media type", async () => {
    expect(await fetchGitHubUser("gho_good", base)).toMatchObject({ login: "octo", public_repos: 3 });
    expect(seen.at(-1)).toEqual({ url: "/user", auth: "Bearer gho_good", accept: "application/vnd.github+json" });
  });

  it.each([
    ["", "GitHub token is required"],
    ["gho_revoked", "Invalid GitHub token (401 Unauthorized). Please check token permissions."],
    ["gho_broken", "GitHub API error: 500"],
    ["gho_odd", "Invalid response from GitHub API"],
  ])("user with %j fails with %j", async (token, message) => {
    await expect(fetchGitHubUser(token, base)).rejects.toThrow(message);
  });

  it("lists repositories with main as the default branch when none is given", async () => {
    const repos = await fetchGitHubRepos("gho_good", base);
    expect(repos).toEqual([expect.objectContaining({ full_name: "octo/r", default_branch: "main" })]);
    expect(seen.at(-1)!.url).toBe("/user/repos?per_page=100&sort=updated&affiliation=owner,collaborator");
    await expect(fetchGitHubRepos(null, base)).rejects.toThrow("GitHub token not found. Connect your GitHub account first.");
    await expect(fetchGitHubRepos("gho_revoked", base)).rejects.toThrow("Unauthorized (401). GitHub token expired or revoked.");
  });
});
