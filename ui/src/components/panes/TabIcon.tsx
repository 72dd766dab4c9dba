import { Activity, Loader2, Network, SquareTerminal, Table2 } from 'lucide-react';
import type { Tab } from '../../stores/tabs/tabsStore';

export function TabIcon({ tab, size = 14 }: { tab: Tab; size?: number }) {
  switch (tab.kind) {
    case 'table':
      return tab.loading ? <Loader2 size={size} className="spin" aria-hidden /> : <Table2 size={size} aria-hidden />;
    case 'console':
      return <SquareTerminal size={size} aria-hidden />;
    case 'diagram':
      return <Network size={size} aria-hidden />;
    case 'activity':
      return <Activity size={size} aria-hidden />;
  }
}
