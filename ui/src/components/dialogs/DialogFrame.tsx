import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';

export interface DialogFrameProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  subheader?: ReactNode;
  footer?: ReactNode;
  width?: string;
  bodyClassName?: string;
  hideClose?: boolean;
  /** Where the first focus goes when the dialog opens; default: the dialog's first control. */
  onOpenAutoFocus?: (e: Event) => void;
  /** A click outside the dialog leaves it open. */
  keepOnOutsideClick?: boolean;
}

/** The common, always-open modal frame of the simpler dialogs. */
export function DialogFrame({
  title,
  onClose,
  children,
  subheader,
  footer,
  width = '28rem',
  bodyClassName,
  hideClose,
  onOpenAutoFocus,
  keepOnOutsideClick,
}: DialogFrameProps) {
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog-content"
          style={{ width: `min(${width}, calc(100vw - 2rem))` }}
          aria-describedby={undefined}
          onOpenAutoFocus={onOpenAutoFocus}
          onPointerDownOutside={keepOnOutsideClick ? (e) => e.preventDefault() : undefined}
        >
          <div className="dialog-header">
            <Dialog.Title className="dialog-title">{title}</Dialog.Title>
            {hideClose ? null : (
              <Dialog.Close className="btn btn-ghost btn-size-icon-sm dialog-close" aria-label="Close">
                <X size={14} />
              </Dialog.Close>
            )}
          </div>
          {subheader ? <div className="dialog-subheader">{subheader}</div> : null}
          <div className={`dialog-body ${bodyClassName ?? ''}`}>{children}</div>
          {footer ? <div className="dialog-footer">{footer}</div> : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
