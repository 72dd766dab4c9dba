// The code editor bundled with the page: its features, its worker (built with the
// page, never fetched), and the page's languages and themes, registered once.

import 'monaco-editor/esm/vs/editor/edcore.main.js';
import * as monaco from 'monaco-editor/esm/vs/editor/editor.api.js';
import { conf as pgConf, language as pgLanguage } from 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js';
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker.js?worker';
import { cypherFunctions, cypherKeywords } from '../../lib/cypher';
import { installSqlCompletion } from './sqlCompletionProvider';
import { handleEditorCancellations } from './editorRejections';

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker: (workerId: string, label: string) => Worker };
  }
}

window.MonacoEnvironment = { getWorker: () => new EditorWorker() };
handleEditorCancellations();

export { monaco };

const ageCypherConf: monaco.languages.LanguageConfiguration = {
  comments: { lineComment: '//', blockComment: ['/*', '*/'] },
  brackets: [
    ['{', '}'],
    ['[', ']'],
    ['(', ')'],
  ],
  autoClosingPairs: [
    { open: '{', close: '}' },
    { open: '[', close: ']' },
    { open: '(', close: ')' },
    { open: '"', close: '"', notIn: ['string'] },
    { open: "'", close: "'", notIn: ['string', 'comment'] },
    { open: '`', close: '`', notIn: ['string'] },
  ],
  surroundingPairs: [
    { open: '{', close: '}' },
    { open: '[', close: ']' },
    { open: '(', close: ')' },
    { open: '"', close: '"' },
    { open: "'", close: "'" },
    { open: '`', close: '`' },
  ],
};

const ageCypherLanguage: monaco.languages.IMonarchLanguage = {
  ignoreCase: true,
  tokenPostfix: '.cypher',
  keywords: [...cypherKeywords],
  functions: [...cypherFunctions],
  brackets: [
    { open: '{', close: '}', token: 'delimiter.curly' },
    { open: '[', close: ']', token: 'delimiter.square' },
    { open: '(', close: ')', token: 'delimiter.parenthesis' },
  ],
  tokenizer: {
    root: [
      [/\/\/.*$/, 'comment'],
      [/\/\*/, 'comment', '@comment'],
      [/'(?:[^'\\]|\\.)*'/, 'string'],
      [/"(?:[^"\\]|\\.)*"/, 'string'],
      [/`[^`]*`/, 'identifier'],
      [/\$[A-Za-z_]\w*/, 'variable'],
      [/\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/, 'number'],
      [/(:)(\s*)([A-Za-z_]\w*)/, ['delimiter', 'white', { cases: { '@keywords': 'keyword', '@default': 'type' } }]],
      [/([A-Za-z_]\w*)(?=\s*\()/, { cases: { '@keywords': 'keyword', '@functions': 'predefined', '@default': 'identifier' } }],
      [/[A-Za-z_]\w*/, { cases: { '@keywords': 'keyword', '@default': 'identifier' } }],
      [/[{}()[\]]/, '@brackets'],
      [/[,.;:]/, 'delimiter'],
      [/[-+*/%^=<>!|&~]+/, 'operator'],
      [/\s+/, 'white'],
    ],
    comment: [
      [/[^*/]+/, 'comment'],
      [/\*\//, 'comment', '@pop'],
      [/[*/]/, 'comment'],
    ],
  },
};

function pelmoraSqlLanguage(): monaco.languages.IMonarchLanguage {
  const base = structuredClone(pgLanguage) as monaco.languages.IMonarchLanguage & {
    keywords: string[];
    tokenizer: Record<string, monaco.languages.IMonarchLanguageRule[]>;
  };
  base.keywords = [...base.keywords, 'GRAPH_TABLE', 'MATCH'];
  base.tokenizer.root = [
    [/cypher(?=\s*\()/, { token: 'predefined', next: '@cypherCall' }],
    [/property\s+graph\b/, 'keyword'],
    [/columns(?=\s*\()/, 'keyword'],
    ...base.tokenizer.root,
  ];
  base.tokenizer.cypherCall = [
    [/\s+/, 'white'],
    [/\(/, '@brackets'],
    [/'(?:[^']|'')*'/, 'string'],
    [/"(?:[^"]|"")*"/, 'identifier'],
    [/,/, 'delimiter'],
    [/\$[A-Za-z_]*\$/, { token: 'string', next: '@cypherBody', nextEmbedded: 'age-cypher' }],
    [/./, { token: '@rematch', next: '@pop' }],
  ];
  base.tokenizer.cypherBody = [[/\$[A-Za-z_]*\$/, { token: 'string', next: '@pop', nextEmbedded: '@pop' }]];
  return base;
}

const DARK_RULES: [string, string][] = [
  ['keyword', 'CF8E6D'],
  ['keyword.json', 'CF8E6D'],
  ['operator', 'CF8E6D'],
  ['string', '6AAB73'],
  ['string.value.json', '6AAB73'],
  ['regexp', '6AAB73'],
  ['string.sql', '6AAB73'],
  ['string.key.json', 'C77DBB'],
  ['number', '2AACB8'],
  ['delimiter', '8C8F96'],
  ['identifier', 'DFE1E5'],
  ['identifier.quote', 'DFE1E5'],
  ['type', '56A8F5'],
  ['predefined', '56A8F5'],
];
const LIGHT_RULES: [string, string][] = [
  ['keyword', '0033B3'],
  ['keyword.json', '0033B3'],
  ['operator', '0033B3'],
  ['string', '067D17'],
  ['string.value.json', '067D17'],
  ['regexp', '067D17'],
  ['string.sql', '067D17'],
  ['string.key.json', '871094'],
  ['number', '1750EB'],
  ['delimiter', '6E7180'],
  ['identifier', '1E1F22'],
  ['identifier.quote', '1E1F22'],
  ['type', '00627A'],
  ['predefined', '00627A'],
];

function theme(dark: boolean): monaco.editor.IStandaloneThemeData {
  const c = (d: string, l: string) => `#${dark ? d : l}`;
  return {
    base: dark ? 'vs-dark' : 'vs',
    inherit: true,
    rules: [
      { token: 'comment', foreground: dark ? '7A7E85' : '8C8C8C', fontStyle: 'italic' },
      ...(dark ? DARK_RULES : LIGHT_RULES).map(([token, foreground]) => ({ token, foreground })),
    ],
    colors: {
      'editor.background': c('1E1F22', 'FFFFFF'),
      'editor.foreground': c('DFE1E5', '1E1F22'),
      'editorLineNumber.activeForeground': c('DFE1E5', '1E1F22'),
      'editorCursor.foreground': c('DFE1E5', '1E1F22'),
      'editorLineNumber.foreground': c('6F737A', '8A8E9C'),
      'editor.lineHighlightBackground': c('26282C', 'F4F6FA'),
      'editor.lineHighlightBorder': '#00000000',
      'editor.selectionBackground': c('2E436E', 'D5E1FF'),
      'editorSuggestWidget.selectedBackground': c('2E436E', 'D5E1FF'),
      'editor.inactiveSelectionBackground': c('25324A', 'E8EEFD'),
      'editorIndentGuide.background1': c('2F3135', 'EFF0F3'),
      'editorWidget.background': c('2B2D30', 'FFFFFF'),
      'editorSuggestWidget.background': c('2B2D30', 'FFFFFF'),
      'editorHoverWidget.background': c('2B2D30', 'FFFFFF'),
      'editorWidget.border': c('393B40', 'E4E6EB'),
      'editorSuggestWidget.border': c('393B40', 'E4E6EB'),
      'editorHoverWidget.border': c('393B40', 'E4E6EB'),
      'scrollbarSlider.background': c('595D6466', '8A8E9C55'),
      'scrollbarSlider.hoverBackground': c('595D64AA', '8A8E9C99'),
      focusBorder: '#3574F0',
    },
  };
}

monaco.languages.register({ id: 'age-cypher', aliases: ['Cypher (Apache AGE)'] });
monaco.languages.setLanguageConfiguration('age-cypher', ageCypherConf);
monaco.languages.setMonarchTokensProvider('age-cypher', ageCypherLanguage);

monaco.languages.register({ id: 'pelmora-sql', aliases: ['PostgreSQL (Pelmora)'] });
monaco.languages.setLanguageConfiguration('pelmora-sql', pgConf);
monaco.languages.setMonarchTokensProvider('pelmora-sql', pelmoraSqlLanguage());

installSqlCompletion(monaco);

monaco.editor.defineTheme('pelmora-dark', theme(true));
monaco.editor.defineTheme('pelmora-light', theme(false));

let bindingNumber = 0;

/** A new context key name for one editor's keybinding: "pelmoraEditor" and a running number. */
export function nextBindingKey(): string {
  bindingNumber += 1;
  return `pelmoraEditor${bindingNumber}`;
}
