// The connected GitHub account: its user record and repositories, read with
// the token the user gave (kept in the secure store as "github_token").
import { githubApiBase } from "../../lib/config";
import { readJson, writeJson } from "../../lib/storage";
import { post } from "./adapters";

export const GITHUB_USER_KEY = "zemra_github_user_v1";

export interface GitHubUser {
  login: string;
  name: string | null;
  avatar_url: string;
  html_url: string;
  public_repos: number;
  total_private_repos: number;
}

export interface GitHubRepo {
  id: number;
  name: string;
  full_name: string;
  private: boolean;
  html_url: string;
  clone_url: string;
  default_branch: string;
  description: string | null;
  updated_at: string;
}

const headers = (token: string) => ({ Accept: "application/vnd.github+json", Authorization: `Bearer ${token}` });

export async function fetchGitHubUser(token: string, base = githubApiBase()): Promise<GitHubUser> {
  if (!String(token ?? "").trim()) throw new Error("GitHub token is required");
  const res = await post(`${base}/user`, undefined, headers(token.trim()), undefined, 10_000, "GET");
  if (res.status === 401) throw new Error("Invalid GitHub token (401 Unauthorized). Please check token permissions.");
  if (!res.ok) throw new Error(`GitHub API error: ${res.status}`);
  const u = (await res.json().catch(() => null)) as Partial<GitHubUser> | null;
  if (!u || typeof u.login !== "string") throw new Error("Invalid response from GitHub API");
  return { login: u.login, name: u.name ?? null, avatar_url: String(u.avatar_url ?? ""), html_url: String(u.html_url ?? ""), public_repos: Number(u.public_repos ?? 0), total_private_repos: Number(u.total_private_repos ?? 0) };
}

export async function fetchGitHubRepos(token: string | null | undefined, base = githubApiBase()): Promise<GitHubRepo[]> {
  if (!String(token ?? "").trim()) throw new Error("GitHub token not found. Connect your GitHub account first.");
  const res = await post(`${base}/user/repos?per_page=100&sort=updated&affiliation=owner,collaborator`, undefined, headers(String(token).trim()), undefined, 12_000, "GET");
  if (res.status === 401) throw new Error("Unauthorized (401). GitHub token expired or revoked.");
  if (!res.ok) throw new Error(`GitHub API error: ${res.status}`);
  const list = (await res.json().catch(() => null)) as Array<Record<string, unknown>> | null;
  if (!Array.isArray(list)) throw new Error("Invalid response from GitHub API");
  return list.map((r) => ({
    id: Number(r.id),
    name: String(r.name ?? ""),
    full_name: String(r.full_name ?? ""),
    private: !!r.private,
    html_url: String(r.html_url ?? ""),
    clone_url: String(r.clone_url ?? ""),
    default_branch: String(r.default_branch || "main"),
    description: (r.description as string | null) ?? null,
    updated_at: String(r.updated_at ?? ""),
  }));
}

export function getGitHubUser(): GitHubUser | null {
  return readJson<GitHubUser | null>(GITHUB_USER_KEY, null);
}

export function setGitHubUser(user: GitHubUser | null) {
  return writeJson(GITHUB_USER_KEY, user);
}
