// The stock PostgreSQL grammar of the code editor, which ships without its own declarations.
declare module 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js' {
  import type { languages } from 'monaco-editor/esm/vs/editor/editor.api.js';
  export const conf: languages.LanguageConfiguration;
  export const language: languages.IMonarchLanguage & { keywords: string[] };
}
