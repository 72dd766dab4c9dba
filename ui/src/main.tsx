import { traceStartup } from './lib/startupTrace';
import './lib/startFonts';
import '@fontsource-variable/inter';
import './styles/fonts.css';
import './styles/index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installErrorHooks } from './lib/errors';
import { applyTheme, readStoredTheme } from './lib/themes';
import { App } from './components/shell/App';
import { CrashScreen } from './components/shell/CrashScreen';
import { MountMark } from './components/shell/MountMark';
import { refreshProfiles } from './stores/connections/profilesStore';
import './stores/tabs/lastTabOfConnection';

traceStartup('entry-evaluated');
installErrorHooks();
applyTheme(readStoredTheme());
// The start page lists the saved connections: ask for them now, so that the answer is there by the time the page has mounted.
void refreshProfiles();

function mount(): void {
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <CrashScreen>
        <App />
        <MountMark />
      </CrashScreen>
    </StrictMode>,
  );
}

// The entry module is async: should it ever run before the body has been read, it mounts once it has.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
else mount();
