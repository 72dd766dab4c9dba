declare global {
  interface Window {
    /** Set by the shell at document start, only in automation mode, to test the crash screen. */
    __PELMORA_TEST_RENDER_ERROR__?: boolean;
  }
}

/** Throws while drawing when the shell asks for a forced render error. */
export function TestRenderError() {
  if (window.__PELMORA_TEST_RENDER_ERROR__ === true) throw new Error('Forced render error (test switch)');
  return null;
}
