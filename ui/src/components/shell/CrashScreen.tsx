import { AlertTriangle, FolderOpen, RotateCcw } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportError } from '../../lib/errors';
import { openLogsFolder } from '../../stores/app/logsFolder';

interface State {
  error: Error | null;
  openError: string | null;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

/** Replaces the page with a full-window alert when drawing throws. */
export class CrashScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, openError: null };

  static getDerivedStateFromError(value: unknown): Partial<State> {
    return { error: asError(value) };
  }

  componentDidCatch(value: unknown, info: ErrorInfo): void {
    reportError('Render crash', value, info.componentStack ?? undefined);
  }

  private openLogs = async () => {
    try {
      await openLogsFolder();
      this.setState({ openError: null });
    } catch (err) {
      this.setState({ openError: String(err) });
    }
  };

  render(): ReactNode {
    const { error, openError } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash" role="alert">
        <div className="crash-column">
          <h1 className="crash-heading">
            <AlertTriangle size={20} className="text-danger" aria-hidden />
            Something went wrong
          </h1>
          <p className="crash-text">
            Pelmora hit an error it couldn't recover from, and wrote it to the log. Try again, or reload the window if that doesn't help.
          </p>
          <pre className="crash-message data-text">{error.message || error.name}</pre>
          <div className="crash-buttons">
            <button
              type="button"
              className="btn btn-primary btn-size-default"
              onClick={() => this.setState({ error: null, openError: null })}
            >
              <RotateCcw size={14} aria-hidden />
              Try again
            </button>
            <button type="button" className="btn btn-secondary btn-size-default" onClick={() => window.location.reload()}>
              Reload window
            </button>
            <button type="button" className="btn btn-ghost btn-size-default" onClick={this.openLogs}>
              <FolderOpen size={14} aria-hidden />
              Open logs folder
            </button>
          </div>
          {openError ? <p className="crash-open-error">{openError}</p> : null}
        </div>
      </div>
    );
  }
}
