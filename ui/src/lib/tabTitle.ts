import type { Tab } from '../stores/tabs/tabsStore';

export function tabTitle(tab: Tab): string {
  switch (tab.kind) {
    case 'table':
      return tab.schema === 'public' ? tab.table : `${tab.schema}.${tab.table}`;
    case 'diagram':
      return `${tab.schema} diagram`;
    case 'activity':
      return `${tab.database} activity`;
    case 'console':
      return tab.number > 1 ? `${tab.database} console ${tab.number}` : `${tab.database} console`;
  }
}
