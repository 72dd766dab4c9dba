import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clampZoom, fitView, zoomAbout } from '../src/components/diagram/DiagramCanvas';
import { DiagramTabView } from '../src/components/diagram/DiagramTabView';
import { AppToaster } from '../src/components/shell/AppToaster';
import { profilesStore } from '../src/stores/connections/profilesStore';
import { openDiagram, tabsStore, type DiagramTab } from '../src/stores/tabs/tabsStore';
import type { SchemaDiagram } from '../src/lib/types';
import { fakeBridge } from './fakeBridge';
import { connA, flush, resetStores, sessionA } from './helpers';

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const col = (name: string, pk = false, fk = false) => ({ name, type: 'integer', notNull: pk, pk, fk });
const shop: SchemaDiagram = {
  tables: [
    { name: 'customers', kind: 'r', rowEstimate: 10, columns: [col('id', true)] },
    { name: 'lines', kind: 'r', rowEstimate: null, columns: [col('id', true), col('order_id', false, true)] },
    { name: 'orders', kind: 'r', rowEstimate: 5, columns: [col('id', true), col('customer_id', false, true)] },
    { name: 'tags', kind: 'r', rowEstimate: 0, columns: [col('id', true)] },
  ],
  foreignKeys: [
    { name: 'lines_order_id_fkey', table: 'lines', columns: ['order_id'], refSchema: 'shop', refTable: 'orders', refColumns: ['id'] },
    {
      name: 'orders_customer_id_fkey',
      table: 'orders',
      columns: ['customer_id'],
      refSchema: 'shop',
      refTable: 'customers',
      refColumns: ['id'],
    },
  ],
};

beforeEach(() => {
  resetStores();
  profilesStore.setState({ sessions: { A: sessionA({ sessionId: 'SA' }) } });
  fakeBridge().on('schema_diagram', () => shop);
});

const diagramTab = () => tabsStore.getState().tabs.find((t) => t.kind === 'diagram') as DiagramTab;
const drawn = () => [...document.querySelectorAll('[data-diagram-box]')].map((b) => b.getAttribute('data-diagram-box')).sort();

async function show(focus: string | null) {
  openDiagram(connA, 'app', 'shop', focus);
  const view = render(
    <>
      <AppToaster />
      <DiagramTabView tab={diagramTab()} active />
    </>,
  );
  await act(flush);
  return view;
}

describe('diagram tab', () => {
  it('opened on a table draws it with its neighbours, and all tables once the scope is all', async () => {
    await show('orders');
    expect(fakeBridge().calls.find((c) => c.command === 'schema_diagram')?.args).toEqual({
      sessionId: 'SA',
      database: 'app',
      schema: 'shop',
    });
    expect(drawn()).toEqual(['customers', 'lines', 'orders']);
    expect(screen.getByRole('button', { name: 'Around orders' }).getAttribute('aria-pressed')).toBe('true');
    // Both keys touching orders are traced in the accent colour.
    expect(document.querySelectorAll('.diagram-edge.is-traced')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'All tables (4)' }));
    expect(drawn()).toEqual(['customers', 'lines', 'orders', 'tags']);
  });

  it('takes a new focus from the tab and narrows to it again', async () => {
    const view = await show(null);
    expect(drawn()).toHaveLength(4);
    expect(screen.getByRole('button', { name: 'Around a table' }).getAttribute('title')).toBe('Select a table first');
    act(() => openDiagram(connA, 'app', 'shop', 'tags'));
    view.rerender(
      <>
        <AppToaster />
        <DiagramTabView tab={diagramTab()} active />
      </>,
    );
    expect(drawn()).toEqual(['tags']);
    expect(screen.getByRole('button', { name: 'Around tags' })).toBeTruthy();
  });

  it('shows a failed read, and an empty schema, in the body', async () => {
    fakeBridge().on('schema_diagram', () => {
      throw 'not found: schema shop';
    });
    await show(null);
    expect(document.querySelector('.diagram-error')?.textContent).toBe('not found: schema shop');
    expect((screen.getByTitle('Save the diagram as an SVG file') as HTMLButtonElement).disabled).toBe(true);
    fakeBridge().on('schema_diagram', () => ({ tables: [], foreignKeys: [] }));
    await act(async () => {
      fireEvent.click(screen.getByTitle('Read the schema again'));
      await flush();
    });
    expect(screen.getByText('No tables in shop.')).toBeTruthy();
  });

  it('exports what it draws to the chosen file, and does nothing when the dialog is dismissed', async () => {
    const asked: unknown[] = [];
    let answer: string | null = null;
    fakeBridge().saveDialog = (options) => {
      asked.push(options);
      return Promise.resolve(answer);
    };
    await show('customers');
    const exportButton = screen.getByTitle('Save the diagram as an SVG file');
    await act(async () => {
      fireEvent.click(exportButton);
      await flush();
    });
    expect(asked).toEqual([{ defaultPath: 'app-shop.svg', filters: [{ name: 'SVG', extensions: ['svg'] }] }]);
    expect(fakeBridge().calls.some((c) => c.command === 'save_svg')).toBe(false);

    answer = '/home/ann/shop.svg';
    await act(async () => {
      fireEvent.click(exportButton);
      await flush();
    });
    const saved = fakeBridge().calls.find((c) => c.command === 'save_svg')?.args as { path: string; contents: string };
    expect(saved.path).toBe('/home/ann/shop.svg');
    expect(saved.contents).toContain('<title>app.shop</title>');
    // The "around" scope writes only the drawn subset.
    expect(saved.contents).toContain('>orders</text>');
    expect(saved.contents).not.toContain('>lines</text>');
    expect(await screen.findByText('Diagram exported')).toBeTruthy();

    fakeBridge().on('save_svg', () => {
      throw 'io error: No such file or directory (os error 2)';
    });
    await act(async () => {
      fireEvent.click(exportButton);
      await flush();
    });
    expect(await screen.findByText('Export failed')).toBeTruthy();
    expect(await screen.findByText('io error: No such file or directory (os error 2)')).toBeTruthy();
  });

  it('reads nothing without a session', async () => {
    profilesStore.setState({ sessions: {} });
    await show(null);
    expect(fakeBridge().calls.some((c) => c.command === 'schema_diagram')).toBe(false);
  });
});

describe('pointer on the diagram', () => {
  const canvas = () => document.querySelector('.diagram-canvas') as HTMLElement;
  const boxRect = (name: string) => document.querySelector(`[data-diagram-box="${name}"] rect`) as Element;
  const press = (target: Element, x = 10, y = 10) => fireEvent.pointerDown(target, { button: 0, pointerId: 1, clientX: x, clientY: y });
  const release = (target: Element, x = 10, y = 10) => fireEvent.pointerUp(target, { button: 0, pointerId: 1, clientX: x, clientY: y });
  const selectedName = () => document.querySelector('.diagram-side-name')?.textContent ?? null;

  it('selects with a click, opens with a second click, and leaves the selection alone on a drag', async () => {
    fakeBridge().on('describe_table', () => null);
    await show(null);
    let now = 1000;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => now);
    // A drag that starts on a table pans and selects nothing.
    press(boxRect('tags'), 10, 10);
    fireEvent.pointerMove(canvas(), { pointerId: 1, clientX: 30, clientY: 10 });
    release(canvas(), 30, 10);
    expect(selectedName()).toBeNull();
    // A move of less than 4 px is still a click.
    press(boxRect('tags'), 10, 10);
    fireEvent.pointerMove(canvas(), { pointerId: 1, clientX: 12, clientY: 11 });
    release(canvas(), 12, 11);
    expect(selectedName()).toBe('tags');
    expect([...document.querySelectorAll('.diagram-box.is-selected')].map((b) => b.getAttribute('data-diagram-box'))).toEqual(['tags']);
    // A second click more than 400 ms later selects again; one within 400 ms opens the table.
    now += 401;
    press(boxRect('tags'));
    release(boxRect('tags'));
    expect(tabsStore.getState().tabs.some((t) => t.id === 'A/app/shop.tags')).toBe(false);
    now += 400;
    await act(async () => {
      press(boxRect('tags'));
      release(boxRect('tags'));
      await flush();
    });
    expect(tabsStore.getState().tabs.map((t) => t.id)).toContain('A/app/shop.tags');
    clock.mockRestore();
  });

  it('keeps the pan and zoom when a table is selected among all tables, and fits a new layout', async () => {
    const sized = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');
    const tall = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
    const observers = globalThis.ResizeObserver;
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 800 });
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
    globalThis.ResizeObserver = class {
      constructor(private readonly callback: () => void) {}
      observe() {
        this.callback();
      }
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    try {
      await show(null);
      const transform = () => document.querySelector('.diagram-svg > g')?.getAttribute('transform');
      const fitted = transform();
      expect(fitted).not.toBe('translate(16 16) scale(1)');
      press(canvas(), 100, 100);
      fireEvent.pointerMove(canvas(), { pointerId: 1, clientX: 150, clientY: 120 });
      release(canvas(), 150, 120);
      const panned = transform();
      expect(panned).not.toBe(fitted);
      press(boxRect('tags'));
      release(boxRect('tags'));
      expect(selectedName()).toBe('tags');
      expect(transform()).toBe(panned);
      // Narrowing to the selection is a new layout: it is fitted again.
      fireEvent.click(screen.getByRole('button', { name: 'Around tags' }));
      expect(drawn()).toEqual(['tags']);
      expect(transform()).not.toBe(panned);
    } finally {
      if (sized) Object.defineProperty(HTMLElement.prototype, 'clientWidth', sized);
      if (tall) Object.defineProperty(HTMLElement.prototype, 'clientHeight', tall);
      globalThis.ResizeObserver = observers;
    }
  });

  it('clears the selection and goes back to all tables on a click on empty space', async () => {
    await show('orders');
    expect(drawn()).toEqual(['customers', 'lines', 'orders']);
    press(canvas());
    release(canvas());
    expect(drawn()).toEqual(['customers', 'lines', 'orders', 'tags']);
    expect(selectedName()).toBeNull();
    expect(screen.getByText('Click a table to see its keys.')).toBeTruthy();
  });
});

describe('diagram view arithmetic', () => {
  it.each([
    // A small drawing is shown at 100 %, centred.
    [
      { width: 268, height: 78 },
      { w: 800, h: 600 },
      { k: 1, x: 266, y: 261 },
    ],
    // A wide drawing shrinks to the width less 32 px, kept 16 px from the top when it is short.
    [
      { width: 2000, height: 100 },
      { w: 1032, h: 600 },
      { k: 0.5, x: 16, y: 275 },
    ],
    // A huge drawing stops at the smallest zoom.
    [
      { width: 100000, height: 100000 },
      { w: 800, h: 600 },
      { k: 0.15, x: 16, y: 16 },
    ],
  ])('fits %j into %j', (drawing, canvas, view) => {
    expect(fitView(drawing.width, drawing.height, canvas.w, canvas.h)).toEqual(view);
  });

  it('zooms about the pointer and keeps the zoom between 0.15 and 2.5', () => {
    // The drawing point under the pointer (100, 100) stays under it.
    const next = zoomAbout({ x: 20, y: 40, k: 1 }, 2, 220, 240);
    expect(next).toEqual({ k: 2, x: -180, y: -160 });
    expect([clampZoom(9), clampZoom(0.01), clampZoom(1.3)]).toEqual([2.5, 0.15, 1.3]);
  });
});
