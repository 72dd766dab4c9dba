import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: { globals: globals.browser },
    rules: {
      // Views reset local state when a prop or store value changes, in an effect; that is the intended flow here.
      'react-hooks/set-state-in-effect': 'off',
      // Handlers kept stable for memoised children read the latest props through a ref written during render.
      'react-hooks/refs': 'off',
    },
  },
  {
    files: ['tests/**', 'scripts/**', 'vite.config.ts', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
);
