import { useStore } from 'zustand';
import { profilesStore } from '../../stores/connections/profilesStore';
import { tabsStore } from '../../stores/tabs/tabsStore';
import { StartPage } from '../start/StartPage';
import Workspace from './Workspace';

export function PaneArea() {
  const live = useStore(profilesStore, (s) => Object.keys(s.sessions).length > 0);
  const activeTabId = useStore(tabsStore, (s) => s.activeTabId);
  if (!live && activeTabId === null) return <StartPage />;
  return <Workspace />;
}
