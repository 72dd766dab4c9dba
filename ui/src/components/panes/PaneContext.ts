import { createContext, useContext } from 'react';

export interface PaneInfo {
  /** The view sits in a pane of a split. */
  inPane: boolean;
  /** The view should draw compactly (three or four panes, none maximized). */
  compact: boolean;
  /** The view is the one the user works in. */
  active: boolean;
  /** The view is on screen in a pane (hidden tabs stay mounted). */
  shown: boolean;
}

export const PaneContext = createContext<PaneInfo>({ inPane: false, compact: false, active: true, shown: true });

export const usePane = () => useContext(PaneContext);
