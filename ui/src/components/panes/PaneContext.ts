import { createContext, useContext } from 'react';

export interface PaneInfo {
  /** The view sits in a pane of a split. */
  inPane: boolean;
  /** The view should draw compactly (three or four panes, none maximized). */
  compact: boolean;
  /** The view is the one the user works in. */
  active: boolean;
}

export const PaneContext = createContext<PaneInfo>({ inPane: false, compact: false, active: true });

export const usePane = () => useContext(PaneContext);
