// What the composer's "Add context" menu offers from the active tab: its condition,
// its selected row, the console's result, or another table of the session's database.

import type { ResultColumn } from '../../lib/types';
import { consoleOf, consolesStore } from '../consoles/consolesStore';
import { explorerStore } from '../explorer/explorerStore';
import { activeTab, tabsStore } from '../tabs/tabsStore';
import type { ContextItem, SessionFrame } from './assistantStore';

export type ContextOffer = Omit<ContextItem, 'id'>;

const CONTENT_LIMIT = 8000;

export function cutContent(text: string): string {
  return text.length > CONTENT_LIMIT ? `${text.slice(0, CONTENT_LIMIT)}\n… (truncated)` : text;
}

function rowObject(columns: { name: string }[], row: (string | null)[]): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  columns.forEach((c, i) => (out[c.name] = row[i] ?? null));
  return out;
}

/** The entries made from the active tab: condition, selected row and console result, each when there is one. */
export function tabContextOffers(): { label: string; item: ContextOffer }[] {
  const tab = activeTab(tabsStore.getState());
  if (!tab) return [];
  const offers: { label: string; item: ContextOffer }[] = [];
  if (tab.kind === 'table') {
    if (tab.whereText.trim() !== '') {
      offers.push({
        label: 'Current condition',
        item: { kind: 'filter', label: `condition on ${tab.table}`, content: cutContent(tab.whereText) },
      });
    }
    const row = tab.selectedRow !== null ? tab.page?.rows[tab.selectedRow] : undefined;
    if (tab.page && row) {
      offers.push({
        label: 'Selected row',
        item: {
          kind: 'row',
          label: `row from ${tab.table}`,
          content: cutContent(JSON.stringify(rowObject(tab.page.columns, row), null, 2)),
        },
      });
    }
  }
  const result = consoleOf(consolesStore.getState(), tab.id).run?.results.find((r) => r.returnsRows && r.error === null);
  if (result) {
    const columns: ResultColumn[] = result.columns;
    const rows = result.rows.slice(0, 50).map((r) => rowObject(columns, r as (string | null)[]));
    offers.push({
      label: 'Console result',
      item: { kind: 'result', label: 'console result', content: cutContent(JSON.stringify(rows, null, 2)) },
    });
  }
  return offers;
}

/** The tables (not views) the Explorer has loaded for the session's database, without the session's own table. */
export function otherTables(session: SessionFrame): string[] {
  const prefix = `${session.connectionId}/${session.database}/`;
  const names: string[] = [];
  for (const [key, node] of Object.entries(explorerStore.getState().schemas)) {
    if (!key.startsWith(prefix) || !node.objects) continue;
    const schema = key.slice(prefix.length);
    for (const t of node.objects.tables) {
      const name = `${schema}.${t.name}`;
      if (name !== session.table) names.push(name);
    }
  }
  return names.slice(0, 200);
}
