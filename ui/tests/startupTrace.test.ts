import { afterEach, describe, expect, it, vi } from 'vitest';
import { traceStartup, traceStartupAfterPaint } from '../src/lib/startupTrace';

type TracedWindow = { __PELMORA_TRACE__?: (phase: string) => void };

describe('start-up trace', () => {
  afterEach(() => {
    delete (window as unknown as TracedWindow).__PELMORA_TRACE__;
    vi.useRealTimers();
  });

  it('does nothing when the shell does not trace start-up', () => {
    expect(() => traceStartup('first-script')).not.toThrow();
    const frame = vi.spyOn(window, 'requestAnimationFrame');
    traceStartupAfterPaint('profiles-painted');
    expect(frame).not.toHaveBeenCalled();
    frame.mockRestore();
  });

  it('hands phases to the shell, a painted phase only after the next frame', () => {
    vi.useFakeTimers();
    const marks: string[] = [];
    (window as unknown as TracedWindow).__PELMORA_TRACE__ = (phase) => marks.push(phase);
    traceStartup('entry-evaluated');
    traceStartupAfterPaint('profiles-painted');
    expect(marks).toEqual(['entry-evaluated']);
    vi.runAllTimers();
    expect(marks).toEqual(['entry-evaluated', 'profiles-painted']);
  });
});
