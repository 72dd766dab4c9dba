import type { CSSProperties } from 'react';
import { useStore } from 'zustand';
import { profilesStore } from '../../stores/connections/profilesStore';
import { tabsStore } from '../../stores/tabs/tabsStore';
import { focusPane, paneLayouts, panesStore } from '../../stores/layout/panesStore';
import { tabDragStore } from '../../stores/tabs/tabGroupsStore';
import { TabStrip } from '../tabs/TabStrip';
import { EmptyPane } from './EmptyPane';
import { PaneContext } from './PaneContext';
import { PaneHeader } from './PaneHeader';
import { PaneHints } from './PaneHints';
import { TabView } from './TabView';

const HIDDEN: CSSProperties = { position: 'absolute', inset: 0, visibility: 'hidden', pointerEvents: 'none' };

/** The tab strip and the panes with their tabs: everything of the main area once a connection is open. */
export default function Workspace() {
  const live = useStore(profilesStore, (s) => Object.keys(s.sessions).length > 0);
  const tabs = useStore(tabsStore, (s) => s.tabs);
  const activeTabId = useStore(tabsStore, (s) => s.activeTabId);
  const panes = useStore(panesStore);
  const dragging = useStore(tabDragStore, (s) => s.tabId !== null);
  const target = useStore(tabDragStore, (s) => s.target);

  const split = panes.layout !== 'single';
  const shownSlots = split ? (panes.maximized !== null ? [panes.maximized] : panes.panes.map((_, i) => i)) : [];
  const shape = paneLayouts[split && panes.maximized === null ? panes.layout : 'single'];
  const columns = shape.columns;
  const compact = (panes.layout === 'cols3' || panes.layout === 'grid') && panes.maximized === null;
  const place = (k: number) => ({
    column: (k % columns) + 1,
    header: 2 * Math.floor(k / columns) + 1,
  });
  const gridStyle: CSSProperties = split
    ? {
        display: 'grid',
        gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
        gridTemplateRows: Array.from({ length: shape.rows }, () => '30px minmax(0, 1fr)').join(' '),
        gap: 1,
        background: 'var(--t-line)',
      }
    : { display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gridTemplateRows: 'minmax(0, 1fr)' };

  const slotOfTab = (id: string) => {
    if (!split) return id === activeTabId ? 0 : null;
    const slot = panes.panes.indexOf(id);
    return slot >= 0 && shownSlots.includes(slot) ? shownSlots.indexOf(slot) : null;
  };

  return (
    <div className="pane-area">
      {live ? <TabStrip /> : null}
      <div className="pane-grid" style={gridStyle}>
        {shownSlots.map((slot, k) => {
          const p = place(k);
          const tabId = panes.panes[slot];
          const tab = tabs.find((t) => t.id === tabId) ?? null;
          return (
            <div key={`h${slot}`} style={{ gridColumn: p.column, gridRow: p.header, minWidth: 0 }}>
              <PaneHeader pane={slot} tab={tab} focused={slot === panes.focused} maximized={panes.maximized === slot} />
            </div>
          );
        })}
        {shownSlots.map((slot, k) => {
          if (panes.panes[slot] !== null && tabs.some((t) => t.id === panes.panes[slot])) return null;
          const p = place(k);
          return (
            <div key={`e${slot}`} className="pane-body" style={{ gridColumn: p.column, gridRow: p.header + 1 }}>
              <EmptyPane pane={slot} focused={slot === panes.focused} />
            </div>
          );
        })}
        {tabs.map((tab) => {
          const k = slotOfTab(tab.id);
          if (k === null && tab.kind === 'console') return null;
          const slot = split && k !== null ? shownSlots[k] : null;
          const style: CSSProperties =
            k === null ? HIDDEN : split ? { gridColumn: place(k).column, gridRow: place(k).header + 1 } : { gridColumn: 1, gridRow: 1 };
          const active = k !== null && (!split || slot === panes.focused);
          return (
            <div
              key={tab.id}
              className="pane-body"
              style={style}
              aria-hidden={k === null}
              onPointerDownCapture={slot !== null ? () => focusPane(slot) : undefined}
              onFocusCapture={slot !== null ? () => focusPane(slot) : undefined}
            >
              <PaneContext.Provider value={{ inPane: split, compact, active, shown: k !== null }}>
                <TabView tab={tab} />
              </PaneContext.Provider>
            </div>
          );
        })}
        {!split && activeTabId === null ? (
          <div className="pane-body" style={{ gridColumn: 1, gridRow: 1 }}>
            <PaneHints />
          </div>
        ) : null}
        {dragging && split
          ? shownSlots.map((slot, k) => {
              const p = place(k);
              const over = target?.kind === 'pane' && target.pane === slot;
              return (
                <div
                  key={`d${slot}`}
                  data-drop-pane={slot}
                  className={`drop-target ${over ? 'is-over' : ''}`}
                  style={{ gridColumn: p.column, gridRow: `${p.header} / span 2` }}
                />
              );
            })
          : null}
        {dragging && !split ? (
          <div data-drop-side="" className={`drop-side ${target?.kind === 'side' ? 'is-over' : ''}`}>
            <span>Drop to open side by side</span>
          </div>
        ) : null}
      </div>
    </div>
  );
}
