// The code editor cancels its own pending work (highlights, hovers, completions) by rejecting promises
// with an error named "Canceled", and some of those promises have no handler inside the editor. They
// are the editor's routine, not failures: they are taken here, where the page brings the editor in.

/** An error the code editor rejects its own cancelled work with. */
export function isEditorCancellation(reason: unknown): boolean {
  return reason instanceof Error && reason.name === 'Canceled' && reason.message === 'Canceled';
}

/**
 * Handles the editor's cancellations before the page's rejection hook sees them: at the window, a
 * capturing listener runs before the non-capturing ones, and stopping the event there keeps it from them.
 * Every other rejection goes on to the hook. Answers the function that removes the listener.
 */
export function handleEditorCancellations(target: Window = window): () => void {
  const onRejection = (event: PromiseRejectionEvent) => {
    if (!isEditorCancellation(event.reason)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  target.addEventListener('unhandledrejection', onRejection, { capture: true });
  return () => target.removeEventListener('unhandledrejection', onRejection, { capture: true });
}
