import { AlertTriangle } from 'lucide-react';
import { useRef } from 'react';
import { useStore } from 'zustand';
import { confirmStore } from '../../stores/dialogs/dialogStores';
import { Button } from '../ui/Button';
import { DialogFrame } from './DialogFrame';

export function ConfirmDialog() {
  const pending = useStore(confirmStore, (s) => s.pending);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  if (!pending) return null;
  return (
    <DialogFrame
      title={pending.title}
      onClose={() => pending.answer(false)}
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        (pending.danger ? cancelRef : confirmRef).current?.focus();
      }}
      footer={
        <>
          <span style={{ flex: 1 }} />
          <Button ref={cancelRef} variant="secondary" onClick={() => pending.answer(false)}>
            {pending.cancelLabel ?? 'Cancel'}
          </Button>
          <Button ref={confirmRef} variant={pending.danger ? 'destructive' : 'primary'} onClick={() => pending.answer(true)}>
            {pending.confirmLabel}
          </Button>
        </>
      }
    >
      <div className="confirm-message">
        {pending.danger ? <AlertTriangle size={16} className="text-danger" aria-hidden /> : null}
        <p>{pending.message}</p>
      </div>
    </DialogFrame>
  );
}
