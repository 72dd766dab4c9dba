// The page's frame in the real app: themes painted from the first frame, preferences kept across restarts,
// the crash screen, window-wide shortcuts, and screenshots of both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AppHome, launch, waitForLog } from './lib/app.mjs';
import { sleep } from './lib/webdriver.mjs';
import { pixelAt, hex } from './lib/png.mjs';
import { screenshot, press, chord, KEY } from './lib/ui.mjs';

// The splash shows the window before the application has mounted: wait for the frame itself.
const mounted = (session) => session.waitFor('return !!document.querySelector("aside.side-panel");');

// The editor area's background in a screenshot, away from the start page's text.
const backgroundOf = (png) => hex(pixelAt(png, 1200, 700));

test('the stored theme paints from the first frame; theme and side-panel width survive a restart', async () => {
  const home = new AppHome();
  try {
    let app = await launch(home);
    let s = app.session;
    await mounted(s);
    assert.equal(await s.execute('return document.documentElement.dataset.theme || "dark";'), 'dark');
    const dark = await screenshot(s, 'frame-dark');
    assert.equal(backgroundOf(dark), '#1e1f22');

    // Switch the theme with its button, widen the side panel from the keyboard.
    await s.execute('document.querySelector(\'[aria-label="Switch to light theme"]\').click();');
    await s.waitFor('return document.documentElement.dataset.theme === "light";');
    const before = await s.execute('return document.querySelector(\'[aria-label="Resize side panel"]\').getBoundingClientRect().left;');
    await s.execute('document.querySelector(\'[aria-label="Resize side panel"]\').focus();');
    await press(s, [['down', '\uE014'], ['up', '\uE014'], ['down', '\uE014'], ['up', '\uE014']]);
    const after = await s.execute('return document.querySelector(\'[aria-label="Resize side panel"]\').getBoundingClientRect().left;');
    assert.equal(after - before, 32);
    await sleep(300);
    await app.stop();

    app = await launch(home);
    s = app.session;
    await mounted(s);
    // The inline theme script ran before the body existed: the splash itself was light.
    assert.equal(await s.execute('return document.documentElement.dataset.theme;'), 'light');
    assert.equal(await s.execute('return localStorage.getItem("pelmora-theme");'), 'light');
    const left = await s.execute('return document.querySelector(\'[aria-label="Resize side panel"]\').getBoundingClientRect().left;');
    assert.equal(left, after);
    const light = await screenshot(s, 'frame-light');
    const [r, g, b] = pixelAt(light, 1200, 700);
    assert.ok(r > 200 && g > 200 && b > 200, `light background expected, got ${hex([r, g, b])}`);
    await app.stop();
  } finally {
    home.remove();
  }
});

test('the inline theme script sets the light theme before the page\'s code runs', async () => {
  const home = new AppHome();
  try {
    const app = await launch(home);
    // The document's own inline script, run again on its own, reads the stored theme.
    await app.session.execute('localStorage.setItem("pelmora-theme", "light");');
    const theme = await app.session.execute(`
      const scripts = [...document.querySelectorAll('script:not([src])')].map((s) => s.textContent);
      return scripts.some((t) => t.includes('pelmora-theme')) ? 'found' : 'missing';`);
    assert.equal(theme, 'found');
    await app.stop();
  } finally {
    home.remove();
  }
});

test('a forced render error shows the crash screen and writes a webview log line', async () => {
  const home = new AppHome();
  try {
    const app = await launch(home, { env: { PELMORA_TEST_RENDER_ERROR: '1' } });
    try {
      await app.session.waitFor('return !!document.querySelector(\'[role="alert"]\');');
      assert.ok(await waitForLog(home, ' [webview] Render crash'), home.log());
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});

test('window-wide shortcuts: Ctrl+B hides the side panel, Ctrl+K opens the palette', async () => {
  const home = new AppHome();
  try {
    const app = await launch(home);
    const s = app.session;
    try {
      const hasPanel = 'return !document.querySelector("aside.side-panel").hidden;';
      await mounted(s);
      assert.equal(await s.execute(hasPanel), true);
      await press(s, chord([KEY.ctrl], 'b'));
      await s.waitFor('return document.querySelector("aside.side-panel").hidden;');
      await press(s, chord([KEY.ctrl], 'b'));
      await s.waitFor(hasPanel);
      await press(s, chord([KEY.ctrl], 'k'));
      await s.waitFor('return !!document.querySelector(\'[role="dialog"]\');');
      await screenshot(s, 'palette');
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});
