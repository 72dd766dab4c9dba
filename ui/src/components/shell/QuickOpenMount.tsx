import { lazy, Suspense, useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { uiStore } from '../../stores/layout/uiStore';

const QuickOpenPalette = lazy(() => import('../palette/QuickOpenPalette'));

/** Loads the palette the first time it opens and keeps it mounted afterwards. */
export function QuickOpenMount() {
  const open = useStore(uiStore, (s) => s.paletteOpen);
  const [wanted, setWanted] = useState(open);
  useEffect(() => {
    if (open) setWanted(true);
  }, [open]);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <QuickOpenPalette />
    </Suspense>
  );
}
