import { Component, type ErrorInfo, type ReactNode } from "react";
import { redactSecrets } from "../../lib/redact";
import { isDesktop } from "../../lib/runMode";
import { recordRenderCrash } from "../../services/update/crashReporter";

interface Props {
  surface?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
  generation: number;
}

export interface CrashContext {
  version: string;
  platform: string;
  desktop: boolean;
  surface: string;
}

// Where a caught crash goes: the local crash log, then the crash reporter
// (replaceable, for tests of the boundary itself).
export const crashHooks: { report?: (error: Error, info: ErrorInfo, context: CrashContext) => void } = {
  report: (error, info, context) => void recordRenderCrash(error, info.componentStack ?? "", context),
};

export const APP_VERSION = "2.50.4";

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    const context: CrashContext = {
      version: APP_VERSION,
      platform: (typeof navigator !== "undefined" && navigator.platform) || "unknown",
      desktop: isDesktop,
      surface: this.props.surface ?? "",
    };
    try {
      crashHooks.report?.(error, info, context);
    } catch {
      // A failing reporter must not take the fallback screen with it.
    }
    console.error("[ErrorBoundary]", redactSecrets(error?.message ?? String(error)), info.componentStack);
  }

  private retry = () => {
    this.setState((s) => ({ error: null, generation: s.generation + 1 }));
  };

  render() {
    if (this.state.error) {
      const message = this.state.error.message
        ? redactSecrets(this.state.error.message)
        : "An unexpected error occurred in this panel.";
      return (
        <div className="zem-error-boundary" role="alert">
          <div className="zem-error-icon">⚠</div>
          <h2>Something went wrong</h2>
          <p>{message}</p>
          <button type="button" onClick={this.retry}>
            Retry
          </button>
        </div>
      );
    }
    return <div key={this.state.generation} style={{ display: "contents" }}>{this.props.children}</div>;
  }
}
