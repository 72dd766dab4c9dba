/**
 * The start page's two faces, asked for as the entry module starts to run. Their files come from memory, so
 * they are in by the time the page is first laid out: the start page paints once in its own fonts instead of
 * once in the fallback and again, the whole window, when the faces arrive (their display is "swap").
 */
import { traceStartup } from './startupTrace';

const faces = ['1em "Inter Variable"', '1em "JetBrains Mono Variable"'];

export const startFontsLoaded: Promise<unknown> =
  typeof document !== 'undefined' && document.fonts
    ? Promise.all(faces.map((face) => document.fonts.load(face))).then(
        () => traceStartup('fonts-loaded'),
        () => undefined,
      )
    : Promise.resolve();
