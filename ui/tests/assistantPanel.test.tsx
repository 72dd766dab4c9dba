import { describe, expect, it } from 'vitest';
import { accessTree, connectionsIn } from '../src/components/assistant/ConnectionAccessDialog';
import { panelDocked } from '../src/components/assistant/AssistantPanel';
import { sessionAge } from '../src/components/assistant/ChatView';
import { shellQuote } from '../src/stores/assistant/assistantChat';
import { changedSpan } from '../src/components/table/TableDataView';
import type { ConnectionProfileSummary } from '../src/lib/types';
import type { SidebarLayoutNode } from '../src/stores/layout/sidebarLayoutStore';

const profile = (id: string, name: string, summary: string): ConnectionProfileSummary => ({
  id,
  name,
  color: null,
  summary,
  database: null,
  readOnly: false,
});

describe('the Assistant panel', () => {
  it.each([
    [1200, 280, 380, false],
    [1300, 280, 380, true],
    [1300, null, 380, true],
    [950, 280, 380, true],
    [900, 280, 380, false],
  ])('at %i px with a %s px sidebar and a %i px panel, docked: %s', (windowWidth, sidebar, panel, docked) => {
    expect(panelDocked(windowWidth, sidebar, panel)).toBe(docked);
  });

  it('tells the age of a session', () => {
    const now = Date.UTC(2026, 11, 17, 12, 0, 0);
    expect(sessionAge(now - 30_000, now)).toBe('now');
    expect(sessionAge(now - 5 * 60_000, now)).toBe('5 min ago');
    expect(sessionAge(now - 3 * 3_600_000, now)).toBe('3 h ago');
    expect(sessionAge(Date.UTC(2026, 10, 2, 12), now)).toBe('Nov 2');
  });

  it('quotes a working folder so that a shell reads it back unchanged', () => {
    expect(shellQuote("/home/ann/it's here")).toBe(`'/home/ann/it'\\''s here'`);
  });

  it('marks the changed part of a proposed condition between the common head and tail', () => {
    expect(changedSpan("status = 'paid'", "status = 'paid' AND total > 100")).toEqual({ start: 15, end: 31 });
    expect(changedSpan('a > 1', 'a > 2')).toEqual({ start: 4, end: 5 });
    // head and tail never overlap
    expect(changedSpan('aa', 'aaa')).toEqual({ start: 2, end: 3 });
  });
});

describe('the connections dialog tree', () => {
  const layout: SidebarLayoutNode[] = [
    {
      type: 'folder',
      id: 'f1',
      name: 'Production',
      children: [
        { type: 'connection', id: 'a' },
        { type: 'connection', id: 'b' },
      ],
    },
    { type: 'folder', id: 'f2', name: 'Empty', children: [] },
    { type: 'connection', id: 'c' },
  ];
  const profiles = [
    profile('a', 'orders', 'ann@db1:5432/app'),
    profile('b', 'billing', 'ann@db2:5432/app'),
    profile('c', 'local', 'localhost'),
    profile('d', 'new', 'db9'),
  ];

  it.each([
    ['', ['a', 'b', 'c', 'd'], ['Production']],
    ['PRODUCTION', ['a', 'b'], ['Production']],
    ['db2', ['b'], ['Production']],
    ['nothing', [], []],
  ])('filtered by "%s"', (filter, ids, folders) => {
    const tree = accessTree(layout, profiles, filter);
    expect(connectionsIn(tree)).toEqual(ids);
    expect(tree.flatMap((n) => (n.type === 'folder' ? [n.name] : []))).toEqual(folders);
  });
});
