import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { confirmAction, confirmStore } from '../src/stores/dialogs/dialogStores';
import { ConfirmDialog } from '../src/components/dialogs/ConfirmDialog';

describe('confirmAction', () => {
  it('answers a replaced question with false and the new one as the user chooses', async () => {
    const first = confirmAction({ title: 'Drop table?', message: 'm', confirmLabel: 'Drop', danger: true });
    const second = confirmAction({ title: 'Truncate?', message: 'm', confirmLabel: 'Truncate' });
    await expect(first).resolves.toBe(false);
    expect(confirmStore.getState().pending?.title).toBe('Truncate?');
    confirmStore.getState().pending!.answer(true);
    await expect(second).resolves.toBe(true);
    expect(confirmStore.getState().pending).toBeNull();
  });

  it.each([
    ['the confirm button', 'Drop', true],
    ['the cancel button', 'Keep', false],
  ])('the dialog answers through %s', async (_n, button, answer) => {
    render(<ConfirmDialog />);
    let result: Promise<boolean>;
    act(() => {
      result = confirmAction({
        title: 'Drop table?',
        message: 'It goes for good.',
        confirmLabel: 'Drop',
        cancelLabel: 'Keep',
        danger: true,
      });
    });
    expect(screen.getByText('It goes for good.')).toBeTruthy();
    // A dangerous question puts the first focus on the cancel button.
    expect(document.activeElement?.textContent).toBe('Keep');
    act(() => {
      fireEvent.click(screen.getByRole('button', { name: button }));
    });
    await expect(result!).resolves.toBe(answer);
    expect(screen.queryByText('It goes for good.')).toBeNull();
  });

  it('closing the dialog answers false', async () => {
    render(<ConfirmDialog />);
    let result: Promise<boolean>;
    act(() => {
      result = confirmAction({ title: 'Go?', message: 'Sure?', confirmLabel: 'Go' });
    });
    expect(document.activeElement?.textContent).toBe('Go');
    act(() => {
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    });
    await expect(result!).resolves.toBe(false);
  });
});
