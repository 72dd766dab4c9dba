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

describe('the start page faces asked for as the entry module runs', () => {
  afterEach(() => {
    delete (window as unknown as TracedWindow).__PELMORA_TRACE__;
    delete (document as unknown as { fonts?: unknown }).fonts;
    vi.resetModules();
  });

  const cases: { name: string; fonts: ((face: string) => Promise<unknown>) | null; traced: string[] }[] = [
    { name: 'without the font loading API nothing is asked and start-up goes on', fonts: null, traced: [] },
    { name: 'both faces loaded: traced once', fonts: () => Promise.resolve([]), traced: ['fonts-loaded'] },
    {
      name: 'a face that fails to load neither rejects nor traces',
      fonts: (face) => (face.includes('Mono') ? Promise.reject(new Error('bad font')) : Promise.resolve([])),
      traced: [],
    },
  ];

  it.each(cases)('$name', async ({ fonts, traced }) => {
    const marks: string[] = [];
    (window as unknown as TracedWindow).__PELMORA_TRACE__ = (phase) => marks.push(phase);
    const asked: string[] = [];
    if (fonts)
      Object.defineProperty(document, 'fonts', {
        configurable: true,
        value: {
          load: (face: string) => {
            asked.push(face);
            return fonts(face);
          },
        },
      });
    const { startFontsLoaded } = await import('../src/lib/startFonts');
    await expect(startFontsLoaded).resolves.toBeUndefined();
    expect(asked).toEqual(fonts ? ['1em "Inter Variable"', '1em "JetBrains Mono Variable"'] : []);
    // the trace module itself marks 'first-script' as it is loaded again
    expect(marks.filter((m) => m !== 'first-script')).toEqual(traced);
  });
});
