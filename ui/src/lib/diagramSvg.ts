// A diagram layout as a standalone SVG file, in the colours of the current theme.

import { BOX_WIDTH, HEADER_HEIGHT, ROW_HEIGHT, shortTypeName, type DiagramLayout } from './diagramLayout';
import { formatCount } from './format';

export interface SvgColors {
  background: string;
  panel: string;
  line: string;
  edge: string;
  text: string;
  text2: string;
  text3: string;
  key: string;
  link: string;
}

const colorSources: [keyof SvgColors, string, string][] = [
  ['background', '--t-editor', '#1e1e1e'],
  ['panel', '--t-panel', '#252526'],
  ['line', '--t-line', '#3c3c3c'],
  ['edge', '--t-field-line', '#5a5a5a'],
  ['text', '--t-fg', '#e6e6e6'],
  ['text2', '--t-fg-2', '#b4b4b4'],
  ['text3', '--t-fg-3', '#8a8a8a'],
  ['key', '--t-json-keyword', '#c586c0'],
  ['link', '--t-accent-text', '#4fc1ff'],
];

/** The theme's colours for the export, read from the page's design tokens, so the file follows the theme. */
export function svgColors(): SvgColors {
  const style = getComputedStyle(document.documentElement);
  const out = {} as SvgColors;
  for (const [name, property, fallback] of colorSources) {
    out[name] = style.getPropertyValue(property).trim() || fallback;
  }
  return out;
}

// Characters XML 1.0 does not allow anywhere in a document: a name holding one
// would make the whole file unreadable, so it is written as U+FFFD instead.
// eslint-disable-next-line no-control-regex -- these characters are what the pattern is for
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;

export function xmlEscape(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(NOT_XML, '\uFFFD');
}

const MONO = "'JetBrains Mono', ui-monospace, Menlo, Consolas, monospace";
const SANS = "Inter, system-ui, -apple-system, 'Segoe UI', sans-serif";

function text(x: number, y: number, attrs: string, content: string): string {
  return `<text x="${x}" y="${y}" ${attrs}>${xmlEscape(content)}</text>`;
}

export function svgDocument(layout: DiagramLayout, title: string, theme: SvgColors = svgColors()): string {
  const { width, height } = layout;
  const colors = Object.fromEntries(Object.entries(theme).map(([k, v]) => [k, xmlEscape(v)])) as unknown as SvgColors;
  const lines = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">`,
    `<title>${xmlEscape(title)}</title>`,
    `<rect x="0" y="0" width="${width}" height="${height}" fill="${colors.background}"/>`,
  ];
  for (const e of layout.edges) {
    lines.push(`<path d="${e.d}" fill="none" stroke="${colors.edge}" stroke-width="1.25"/>`);
  }
  const right = BOX_WIDTH - 12;
  for (const b of layout.boxes) {
    lines.push(`<g transform="translate(${b.x}, ${b.y})">`);
    const dash = b.stub ? ' stroke-dasharray="4 3"' : '';
    lines.push(`<rect x="0" y="0" width="${BOX_WIDTH}" height="${b.h}" rx="6" fill="${colors.panel}" stroke="${colors.line}"${dash}/>`);
    lines.push(`<line x1="0" y1="${HEADER_HEIGHT}" x2="${BOX_WIDTH}" y2="${HEADER_HEIGHT}" stroke="${colors.line}"/>`);
    lines.push(
      text(12, 19.5, `font-family="${SANS}" font-size="12.5" font-weight="600" fill="${b.stub ? colors.text2 : colors.text}"`, b.label),
    );
    if (b.rowEstimate !== null) {
      lines.push(
        text(
          right,
          19.5,
          `text-anchor="end" font-family="${SANS}" font-size="11" fill="${colors.text3}"`,
          `~${formatCount(b.rowEstimate)}`,
        ),
      );
    }
    for (const c of b.columns) {
      const y = HEADER_HEIGHT + c.row * ROW_HEIGHT + 15;
      const isKey = c.pk || c.fk;
      if (isKey) {
        lines.push(
          text(
            8,
            y,
            `font-family="${SANS}" font-size="8.5" font-weight="700" fill="${c.pk ? colors.key : colors.link}"`,
            c.pk ? 'PK' : 'FK',
          ),
        );
      }
      lines.push(text(28, y, `font-family="${MONO}" font-size="11.5" fill="${isKey ? colors.text : colors.text2}"`, c.name));
      lines.push(text(right, y, `text-anchor="end" font-family="${MONO}" font-size="10.5" fill="${colors.text3}"`, shortTypeName(c.type)));
    }
    if (b.hidden > 0) {
      const y = HEADER_HEIGHT + b.columns.length * ROW_HEIGHT + 15;
      lines.push(text(28, y, `font-family="${SANS}" font-size="11" font-style="italic" fill="${colors.text3}"`, `+${b.hidden} more`));
    }
    lines.push('</g>');
  }
  lines.push('</svg>');
  return lines.join('\n');
}
