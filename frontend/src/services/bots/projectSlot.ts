// The project builder a bot runs for a build request, handed in by the app
// at start: the bots never import it, and a page loads it only when a bot
// builds.

// What the project builder planned for a request: its template, the
// stages of the work and how many tasks they hold.
export interface ProjectPlan {
  templateId: string;
  template: string;
  title: string;
  stages: string[];
  tasks: number;
}

export interface BuiltProject {
  files: Array<{ path: string; content: string }>;
  byModel: boolean;
  modelError?: string | null;
}

export interface ProjectBuilder {
  plan(request: string): Promise<ProjectPlan>;
  // The files of a project for the request, and whether a model wrote them.
  build(request: string, folder: string): Promise<BuiltProject>;
}

let contributed: ProjectBuilder | null = null;

export function contributeProjectBuilder(builder: ProjectBuilder | null): void {
  contributed = builder;
}

export function contributedProjectBuilder(): ProjectBuilder | null {
  return contributed;
}
