import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { CrashScreen } from '../src/components/shell/CrashScreen';
import { TestRenderError } from '../src/components/shell/TestRenderError';
import { fakeBridge } from './fakeBridge';

let fail: unknown = null;
function Widget() {
  if (fail !== null) throw fail;
  return <p>all good</p>;
}

beforeEach(() => {
  fakeBridge().reset();
  fail = null;
  // React reports caught render errors on the console as well.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('CrashScreen', () => {
  it('shows a thrown text as the message and logs "Render crash: {text}" with the component stack', () => {
    fail = 'the grid lost its columns';
    render(
      <CrashScreen>
        <Widget />
      </CrashScreen>,
    );
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('the grid lost its columns')).toBeTruthy();
    const log = fakeBridge().logs.find((l) => l.message.startsWith('Render crash: '));
    expect(log?.level).toBe('error');
    expect(log?.message.split('\n')[0]).toBe('Render crash: the grid lost its columns');
    expect(log?.message).toMatch(/\n\s+at Widget/);
  });

  it('"Try again" draws the page again', () => {
    fail = new Error('once');
    render(
      <CrashScreen>
        <Widget />
      </CrashScreen>,
    );
    fail = null;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('all good')).toBeTruthy();
  });

  it('shows a failure to open the logs folder, and clears it after a success', async () => {
    fail = new Error('boom');
    render(
      <CrashScreen>
        <Widget />
      </CrashScreen>,
    );
    const reason = "couldn't open the logs folder (/home/u/.local/share/app.pelmora/logs): no file manager";
    fakeBridge().on('open_log_dir', () => {
      throw reason;
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Open logs folder' }));
    });
    expect(screen.getByText(reason)).toBeTruthy();
    fakeBridge().on('open_log_dir', () => '/home/u/.local/share/app.pelmora/logs');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Open logs folder' }));
    });
    expect(screen.queryByText(reason)).toBeNull();
  });

  it('an error without a message shows its name', () => {
    fail = new RangeError('');
    render(
      <CrashScreen>
        <Widget />
      </CrashScreen>,
    );
    expect(screen.getByText('RangeError')).toBeTruthy();
  });

  it('the shell test switch forces a render error that reaches the crash screen and the log', () => {
    window.__PELMORA_TEST_RENDER_ERROR__ = true;
    try {
      render(
        <CrashScreen>
          <TestRenderError />
        </CrashScreen>,
      );
      expect(screen.getByText('Forced render error (test switch)')).toBeTruthy();
      expect(fakeBridge().logs.some((l) => l.message.startsWith('Render crash: Error: Forced render error (test switch)'))).toBe(true);
    } finally {
      delete window.__PELMORA_TEST_RENDER_ERROR__;
    }
    render(<TestRenderError />);
  });
});
