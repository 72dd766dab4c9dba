import { AlertTriangle, CheckCircle2, Info, Loader2, XCircle } from 'lucide-react';
import { Toaster } from 'sonner';
import { useStore } from 'zustand';
import { themeStore } from '../../stores/layout/themeStore';

export function AppToaster() {
  const theme = useStore(themeStore, (s) => s.themeId);
  return (
    <Toaster
      theme={theme}
      position="bottom-right"
      offset={{ bottom: 36, right: 16 }}
      icons={{
        success: <CheckCircle2 size={16} style={{ color: 'var(--t-ok)' }} />,
        info: <Info size={16} style={{ color: 'var(--t-accent-text)' }} />,
        warning: <AlertTriangle size={16} style={{ color: 'var(--t-warn)' }} />,
        error: <XCircle size={16} style={{ color: 'var(--t-danger)' }} />,
        loading: <Loader2 size={16} className="spin" />,
      }}
      toastOptions={{
        unstyled: true,
        classNames: { toast: 'toast', title: 'toast-title', description: 'toast-description', icon: 'toast-icon' },
      }}
    />
  );
}
