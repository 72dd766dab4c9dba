import { beforeEach, describe, expect, it } from 'vitest';
import {
  canMove,
  createFolder,
  deleteFolder,
  folderChoices,
  loadSidebarLayout,
  mergeLayout,
  moveLayoutNode,
  moveNode,
  readLayout,
  renameFolder,
  resetSidebarLayoutStore,
  sidebarLayoutStore,
  syncLayout,
  toggleFolder,
  type SidebarLayoutNode,
} from '../src/stores/layout/sidebarLayoutStore';
import { deferred, fakeBridge } from './fakeBridge';
import { flush } from './helpers';

const conn = (id: string): SidebarLayoutNode => ({ type: 'connection', id });
const folder = (id: string, children: SidebarLayoutNode[], extra: { name?: string; collapsed?: true } = {}): SidebarLayoutNode => ({
  type: 'folder',
  id,
  name: extra.name ?? id,
  ...(extra.collapsed ? { collapsed: true } : {}),
  children,
});

/** A compact picture of a layout: "a", "F[b c]", "F-[...]" for a collapsed folder. */
function shape(nodes: SidebarLayoutNode[]): string {
  return nodes.map((n) => (n.type === 'connection' ? n.id : `${n.id}${n.collapsed ? '-' : ''}[${shape(n.children)}]`)).join(' ');
}

const saves = () => fakeBridge().calls.filter((c) => c.command === 'save_sidebar_layout');

beforeEach(() => {
  fakeBridge().reset();
  resetSidebarLayoutStore();
});

describe('readLayout', () => {
  it.each([
    ['not an object', 'text', ''],
    ['no root array', { version: 1, root: {} }, ''],
    [
      'nodes of other types and folders without children dropped',
      {
        root: [
          { type: 'group', id: 'x' },
          { type: 'folder', id: 'f', name: 'F' },
          { type: 'connection', id: 'a' },
        ],
      },
      'a',
    ],
    [
      'an id that is not text dropped',
      {
        root: [
          { type: 'connection', id: 5 },
          { type: 'connection', id: 'b' },
        ],
      },
      'b',
    ],
    [
      'nested folders kept',
      {
        root: [
          {
            type: 'folder',
            id: 'f',
            name: 'F',
            children: [{ type: 'folder', id: 'g', name: 'G', children: [{ type: 'connection', id: 'a' }] }],
          },
        ],
      },
      'f[g[a]]',
    ],
    [
      'collapsed only when exactly true',
      {
        root: [
          { type: 'folder', id: 'f', name: 'F', collapsed: 'yes', children: [] },
          { type: 'folder', id: 'g', name: 'G', collapsed: true, children: [] },
        ],
      },
      'f[] g-[]',
    ],
  ])('%s', (_name, answer, expected) => {
    expect(shape(readLayout(answer))).toBe(expected);
  });

  it('drops unknown fields', () => {
    expect(
      readLayout({
        root: [
          { type: 'connection', id: 'a', extra: 1 },
          { type: 'folder', id: 'f', name: 'F', collapsed: false, children: [], color: 'red' },
        ],
      }),
    ).toEqual([
      { type: 'connection', id: 'a' },
      { type: 'folder', id: 'f', name: 'F', children: [] },
    ]);
  });
});

describe('mergeLayout', () => {
  it.each([
    ['empty layout takes the ids in order', [], ['A', 'B'], 'A B'],
    [
      'deleted profiles leave, new ones join at the end of the top level',
      [folder('F', [conn('A'), conn('X')]), conn('B')],
      ['B', 'C', 'A'],
      'F[A] B C',
    ],
    ['duplicates collapse to their first place', [conn('A'), folder('F', [conn('A'), conn('B')])], ['A', 'B'], 'A F[B]'],
    ['empty folders stay', [folder('F', [folder('G', [])])], ['A'], 'F[G[]] A'],
  ])('%s', (_name, nodes, ids, expected) => {
    expect(shape(mergeLayout(nodes as SidebarLayoutNode[], ids))).toBe(expected);
  });
});

describe('moves', () => {
  const tree = [conn('a'), folder('F', [conn('b'), folder('G', [conn('c')])]), conn('d')];
  it.each([
    [
      'the first of three top-level nodes to index 3 goes last',
      [conn('x'), conn('y'), conn('z')],
      'x',
      { parentId: null, index: 3 },
      'y z x',
    ],
    ['a connection into a folder, at its end', tree, 'a', { parentId: 'G', index: 99 }, 'F[b G[c a]] d'],
    ['a connection out of a folder to the top', tree, 'c', { parentId: null, index: 0 }, 'c a F[b G[]] d'],
    ['down within the same parent counts the removed node', tree, 'a', { parentId: null, index: 2 }, 'F[b G[c]] a d'],
    ['a folder into a sibling folder', [folder('F', []), folder('H', [])], 'F', { parentId: 'H', index: 0 }, 'H[F[]]'],
    ['a folder into itself: nothing', tree, 'F', { parentId: 'F', index: 0 }, 'a F[b G[c]] d'],
    ['a folder into its own descendant: nothing', tree, 'F', { parentId: 'G', index: 0 }, 'a F[b G[c]] d'],
    ['a missing node: nothing', tree, 'nope', { parentId: null, index: 0 }, 'a F[b G[c]] d'],
    ['into a missing folder: nothing', tree, 'a', { parentId: 'nope', index: 0 }, 'a F[b G[c]] d'],
  ])('%s', (_name, nodes, id, place, expected) => {
    expect(shape(moveNode(nodes, id, place))).toBe(expected);
  });

  it('canMove refuses a folder into its own subfolder', () => {
    expect(canMove(tree, 'F', { parentId: 'G', index: 0 })).toBe(false);
    expect(canMove(tree, 'G', { parentId: null, index: 0 })).toBe(true);
  });

  it('a move into a collapsed folder expands it and saves', async () => {
    fakeBridge().on('get_sidebar_layout', () => ({ version: 1, root: [conn('a'), folder('F', [], { collapsed: true })] }));
    await loadSidebarLayout();
    await moveLayoutNode('a', { parentId: 'F', index: 0 });
    expect(shape(sidebarLayoutStore.getState().root)).toBe('F[a]');
    expect(saves().map((c) => c.json)).toEqual([
      '{"layout":{"version":1,"root":[{"type":"folder","id":"F","name":"F","children":[{"type":"connection","id":"a"}]}]}}',
    ]);
  });
});

describe('folder operations', () => {
  beforeEach(async () => {
    fakeBridge().on('get_sidebar_layout', () => ({
      version: 1,
      root: [folder('F', [folder('G', [])], { name: 'Prod' }), folder('H', [conn('a')])],
    }));
    await loadSidebarLayout();
  });

  it('createFolder puts "New folder" first in its parent, opens the rename, saves', async () => {
    await toggleFolder('F');
    await createFolder('F');
    const s = sidebarLayoutStore.getState();
    const created = (s.root[0] as Extract<SidebarLayoutNode, { type: 'folder' }>).children[0];
    expect(created).toMatchObject({ type: 'folder', name: 'New folder', children: [] });
    expect(s.renamingId).toBe(created.id);
    expect(s.root[0]).not.toHaveProperty('collapsed');
  });

  it.each([
    ['a new name, trimmed', '  Staging ', 'Staging', 1],
    ['blanks keep the old name', '   ', 'Prod', 0],
    ['the same name saves nothing', 'Prod', 'Prod', 0],
  ])('renaming with %s', async (_name, text, expected, saved) => {
    sidebarLayoutStore.setState({ renamingId: 'F' });
    await renameFolder('F', text);
    expect(sidebarLayoutStore.getState()).toMatchObject({ renamingId: null, root: [{ name: expected }, {}] });
    expect(saves()).toHaveLength(saved);
  });

  it('a folder holding a connection is not deleted; an empty one goes with its empty subfolders', async () => {
    await deleteFolder('H');
    await deleteFolder('F');
    expect(shape(sidebarLayoutStore.getState().root)).toBe('H[a]');
    expect(saves()).toHaveLength(1);
  });

  it('folder choices are depth-first with their paths', () => {
    expect(folderChoices(sidebarLayoutStore.getState().root)).toEqual([
      { id: 'F', label: 'Prod' },
      { id: 'G', label: 'Prod / G' },
      { id: 'H', label: 'H' },
    ]);
  });
});

describe('reading and saving', () => {
  it('sync of an empty layout with A, B saves once; again with the same ids saves nothing', async () => {
    fakeBridge().on('get_sidebar_layout', () => null);
    await syncLayout(['A', 'B']);
    expect(saves()).toHaveLength(0); // not loaded yet
    await loadSidebarLayout();
    await syncLayout(['A', 'B']);
    await syncLayout(['A', 'B']);
    expect(shape(sidebarLayoutStore.getState().root)).toBe('A B');
    expect(saves()).toHaveLength(1);
  });

  it('after a failed read nothing is ever saved over the stored folders, though the tree still works', async () => {
    fakeBridge().on('get_sidebar_layout', () => {
      throw 'io error: Permission denied (os error 13)';
    });
    await loadSidebarLayout();
    await loadSidebarLayout();
    expect(fakeBridge().calls.filter((c) => c.command === 'get_sidebar_layout')).toHaveLength(1);
    expect(sidebarLayoutStore.getState()).toMatchObject({
      loaded: true,
      error: "Couldn't load the sidebar layout: io error: Permission denied (os error 13)",
    });
    await syncLayout(['A', 'B']);
    await createFolder(null);
    await moveLayoutNode('A', { parentId: null, index: 3 });
    expect(sidebarLayoutStore.getState().root).toHaveLength(3);
    expect(saves()).toHaveLength(0);
  });

  it('saves run one at a time and the last change is the one written last', async () => {
    fakeBridge().on('get_sidebar_layout', () => ({ version: 1, root: [folder('F', [])] }));
    await loadSidebarLayout();
    const first = deferred<null>();
    let inFlight = 0;
    let maxInFlight = 0;
    fakeBridge().on('save_sidebar_layout', () => {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      const answer = saves().length === 1 ? first.promise : Promise.resolve(null);
      return answer.finally(() => {
        inFlight -= 1;
      });
    });
    void toggleFolder('F');
    void renameFolder('F', 'One');
    void renameFolder('F', 'Two');
    expect(saves()).toHaveLength(1);
    first.resolve(null);
    await flush();
    await flush();
    expect(maxInFlight).toBe(1);
    const written = saves().map((c) => (c.args.layout as { root: { name: string }[] }).root[0].name);
    expect(written).toEqual(['F', 'Two']);
    expect(sidebarLayoutStore.getState().error).toBeNull();
  });

  it('a failed save keeps the layout in memory and shows the error', async () => {
    fakeBridge().on('get_sidebar_layout', () => null);
    await loadSidebarLayout();
    fakeBridge().on('save_sidebar_layout', () => {
      throw 'io error: No space left on device (os error 28)';
    });
    await createFolder(null);
    expect(sidebarLayoutStore.getState()).toMatchObject({
      root: [{ name: 'New folder' }],
      error: "Couldn't save the sidebar layout: io error: No space left on device (os error 28)",
    });
  });
});
