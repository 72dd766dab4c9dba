import { useStore } from 'zustand';
import { tabDragStore } from '../../stores/tabs/tabGroupsStore';

export function TabDragGhost() {
  const drag = useStore(tabDragStore);
  if (drag.tabId === null) return null;
  return (
    <div className="tab-drag-ghost" style={{ left: drag.x + 12, top: drag.y + 10 }}>
      {drag.label}
    </div>
  );
}
