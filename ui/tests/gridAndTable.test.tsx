import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import {
  boolFromText,
  cellDisplay,
  cellKind,
  cutCellText,
  gridWindow,
  revealScrollTop,
  rowJson,
  rowKeys,
  WINDOW_OVERSCAN as O,
} from '../src/components/grid/cells';
import { ResultGrid, type GridEditing } from '../src/components/grid/ResultGrid';
import { matchCondition, previewColumns, safeLiteral } from '../src/components/table/matchCondition';
import { NumberField } from '../src/components/table/TableDataView';
import { statementSummary } from '../src/components/console/outputModel';
import type { ResultColumn, StatementResult } from '../src/lib/types';
import { column } from './helpers';

// Editing callbacks that record their calls; `extra` replaces some.
const editing = (extra: Partial<GridEditing> = {}): GridEditing => ({
  edits: new Map(),
  deleted: [],
  inserted: [],
  onEdit: vi.fn(),
  onRevert: vi.fn(),
  onEditNew: vi.fn(),
  onRemoveNew: vi.fn(),
  onToggleDeleted: vi.fn(),
  ...extra,
});

describe('cell kinds', () => {
  it.each([
    [0, 'agtype', undefined, 'agtype'],
    [0, 'vector(3)', undefined, 'vector'],
    [0, 'sparsevec', undefined, 'vector'],
    [0, 'mood', column('m', { enumValues: ['a'] }), 'enum'],
    [1007, 'integer[]', undefined, 'array'],
    [0, 'tags', column('t', { category: 'A' }), 'array'],
    [23, 'int4', undefined, 'number'],
    [0, 'double precision', undefined, 'number'],
    [16, 'bool', undefined, 'bool'],
    [1184, 'timestamptz', undefined, 'temporal'],
    [0, 'interval', undefined, 'temporal'],
    [3802, 'jsonb', undefined, 'json'],
    [2950, 'uuid', undefined, 'uuid'],
    [17, 'bytea', undefined, 'bytes'],
    [0, 'mood', column('m', { category: 'E' }), 'enum'],
    [25, 'text', undefined, 'text'],
  ])('oid %s %s', (oid, name, info, expected) => {
    expect(cellKind(oid, name, info)).toBe(expected);
  });

  it('cuts long text and shows line breaks', () => {
    expect(cutCellText('x'.repeat(5000))).toBe(`${'x'.repeat(300)}…`);
    expect(cutCellText('a\r\nb\nc')).toBe('a ↵ b ↵ c');
    expect(cellDisplay('bool', 't').text).toBe('true');
    expect(cellDisplay('bool', 'maybe').text).toBe('maybe');
    expect(cellDisplay('vector', '[1,2]', 'vector(2)')).toEqual({ text: '[1, 2]', tag: '2d' });
    expect(cellDisplay('vector', 'junk', 'vector')).toEqual({ text: 'junk', tag: null });
  });

  it.each([
    ['Yes', 't'],
    [' TRUE ', 't'],
    ['0', 'f'],
    ['off', 'f'],
    ['maybe', 'maybe'],
  ])('boolFromText(%s)', (text, expected) => {
    expect(boolFromText(text)).toBe(expected);
  });
});

describe('windowing', () => {
  it('draws every row up to 100 and a window beyond', () => {
    expect(gridWindow(100, 0, 800, 25)).toEqual({ windowed: false, start: 0, end: 100, topSpace: 0, bottomSpace: 0 });
    expect(gridWindow(101, 0, 800, 25)).toEqual({ windowed: true, start: 0, end: 32 + O, topSpace: 0, bottomSpace: (101 - 32 - O) * 25 });
    expect(gridWindow(1000, 25 * 500, 250, 25)).toEqual({
      windowed: true,
      start: 500 - O,
      end: 510 + O,
      topSpace: (500 - O) * 25,
      bottomSpace: (490 - O) * 25,
    });
  });

  it.each([
    ['above the top', 1000, -40, { start: 0, end: 10 + O, topSpace: 0 }],
    ['at the last position the browser allows (header 30 px)', 1000, 30 + 1000 * 25 - 250, { start: 990 - O, end: 1000, bottomSpace: 0 }],
    [
      'past the end, after the rows were replaced by fewer',
      1000,
      1e6,
      { start: 990 - O, end: 1000, topSpace: (990 - O) * 25, bottomSpace: 0 },
    ],
    ['past the end of a list shorter than the overscan allows', 105, 1e6, { start: 95 - O, end: 105, bottomSpace: 0 }],
  ])('the window %s', (_, total, top, expected) => {
    expect(gridWindow(total, top, 250, 25)).toMatchObject(expected);
  });

  it('keeps the key of a row that stays drawn, and hands the former keys out in order on a jump', () => {
    const first = rowKeys({ keys: new Map(), next: 0 }, 10, 14);
    expect([...first.keys]).toEqual([
      [10, 0],
      [11, 1],
      [12, 2],
      [13, 3],
    ]);
    // two rows down: rows 12 and 13 stay, 14 and 15 are new
    const down = rowKeys(first, 12, 16);
    expect([...down.keys]).toEqual([
      [12, 2],
      [13, 3],
      [14, 4],
      [15, 5],
    ]);
    // a jump, with one row more than before: the former keys in row order, then a new one
    const jump = rowKeys(down, 500, 505);
    expect([...jump.keys]).toEqual([
      [500, 2],
      [501, 3],
      [502, 4],
      [503, 5],
      [504, 6],
    ]);
    expect(jump.next).toBe(7);
    // up by one: the kept rows keep theirs, the row above gets a key never used
    expect([...rowKeys(jump, 499, 503).keys]).toEqual([
      [499, 7],
      [500, 2],
      [501, 3],
      [502, 4],
    ]);
  });

  it('reveals a row by the smallest move', () => {
    expect(revealScrollTop(2, 25, 100, 330)).toBe(50);
    expect(revealScrollTop(20, 25, 0, 330)).toBe(525 - 300);
    expect(revealScrollTop(5, 25, 0, 330)).toBeNull();
  });

  const cols: ResultColumn[] = [
    { name: 'id', typeOid: 23, typeName: 'int4' },
    { name: 'ok', typeOid: 16, typeName: 'bool' },
  ];
  const rows = (n: number) => Array.from({ length: n }, (_, i) => [String(i + 1), 't']);

  it.each([
    [100, 100],
    // 800 px (the height assumed before the first layout) of 25 px rows, and the overscan below them
    [101, 32 + O],
  ])('a grid of %i rows draws %i row elements', (n, drawn) => {
    const { container } = render(<ResultGrid columns={cols} rows={rows(n)} label="Result 1" />);
    expect(container.querySelectorAll('tr[data-row]')).toHaveLength(drawn);
  });

  const drawnRows = (c: HTMLElement) =>
    [...c.querySelectorAll('tr[data-row]')].map((tr) => ({
      row: Number(tr.getAttribute('data-row')),
      cells: [...tr.querySelectorAll('td.grid-cell')].map((td) => td.textContent),
    }));
  const numbers = (c: HTMLElement) => [...c.querySelectorAll('.grid-num')].map((n) => n.textContent);
  const scrollTo = async (top: number) => {
    const grid = screen.getByRole('grid');
    await act(async () => {
      grid.scrollTop = top;
      fireEvent.scroll(grid);
      await new Promise((r) => requestAnimationFrame(r));
    });
  };

  it('draws the rows of a new scroll position in the next frame, each number beside its row', async () => {
    const { container } = render(<ResultGrid columns={cols} rows={rows(1000)} rowOffset={200} label="Rows" />);
    await scrollTo(25 * 500);
    const drawn = drawnRows(container);
    expect(drawn[0]).toEqual({ row: 500 - O, cells: [String(500 - O + 1), 'true'] });
    expect(drawn.map((r) => r.row)).toEqual(Array.from({ length: 32 + 2 * O }, (_, k) => 500 - O + k));
    expect(numbers(container)).toEqual(drawn.map((r) => String(200 + r.row + 1)));
    // Each number stands where its row is: below the header (30 px) and the space above the first drawn row.
    const spacer = container.querySelector<HTMLElement>('tr.grid-spacer');
    expect(spacer?.style.height).toBe(`${(500 - O) * 25}px`);
    const tops = [...container.querySelectorAll<HTMLElement>('.grid-num')].map((n) => n.style.top);
    expect(tops).toEqual(drawn.map((r) => `${30 + r.row * 25}px`));
  });

  it('keeps the elements of the rows that stay drawn, and reuses every element on a jump', async () => {
    const { container } = render(<ResultGrid columns={cols} rows={rows(1000)} label="Rows" />);
    const byRow = () => new Map([...container.querySelectorAll('tr[data-row]')].map((tr) => [Number(tr.getAttribute('data-row')), tr]));
    await scrollTo(25 * 100);
    const before = byRow();
    await scrollTo(25 * 103);
    const after = byRow();
    const stayed = [...after.keys()].filter((i) => before.has(i));
    expect(stayed.length).toBeGreaterThan(0);
    expect(stayed.every((i) => after.get(i) === before.get(i))).toBe(true);
    // a jump to rows none of which were drawn: the same elements, in the same order, with the new values
    await scrollTo(25 * 600);
    const jumped = byRow();
    expect([...jumped.values()]).toEqual([...after.values()].slice(0, jumped.size));
    expect(drawnRows(container)[0].cells[0]).toBe(String(600 - O + 1));
  });

  it.each([
    ['fewer rows, scrolled past their end', 1000, 990, 150, 150 - 32 - O, 150],
    ['more rows than are drawn whole, scrolled', 100, 40, 1000, 40 - O, 40 + 32 + O],
  ])('rows replaced by %s show the new rows of the scroll position', async (_, before, at, after, start, end) => {
    const { container, rerender } = render(<ResultGrid columns={cols} rows={rows(before)} label="Rows" />);
    await scrollTo(25 * at);
    const replaced = Array.from({ length: after }, (_, i) => [`new ${i + 1}`, 'f']);
    rerender(<ResultGrid columns={cols} rows={replaced} label="Rows" />);
    const drawn = drawnRows(container);
    expect([drawn[0].row, drawn.at(-1)!.row + 1]).toEqual([start, end]);
    expect(drawn.every((r) => r.cells[0] === `new ${r.row + 1}` && r.cells[1] === 'false')).toBe(true);
    expect(numbers(container)).toEqual(drawn.map((r) => String(r.row + 1)));
  });

  it('keeps an open editor and its text while the rows move', async () => {
    const e = editing();
    const { container } = render(<ResultGrid columns={cols} rows={rows(1000)} editing={e} label="Rows" />);
    await scrollTo(25 * 100);
    fireEvent.doubleClick(container.querySelector('tr[data-row="105"] td.grid-cell')!);
    fireEvent.change(screen.getByLabelText('Cell value'), { target: { value: 'typed' } });
    await scrollTo(25 * 103);
    const input = screen.getByLabelText('Cell value') as HTMLInputElement;
    expect(input.value).toBe('typed');
    expect(input.closest('tr')?.getAttribute('data-row')).toBe('105');
    expect(drawnRows(container).filter((r) => r.cells[0] === '106')).toHaveLength(0);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(e.onEdit).toHaveBeenCalledWith(105, 'id', 'typed');
  });
});

describe('column widths', () => {
  const cols: ResultColumn[] = [
    { name: 'id', typeOid: 23, typeName: 'int4' },
    { name: 'ok', typeOid: 16, typeName: 'bool' },
  ];
  // The layout the page would have: header cells 44 px (#), 50 px and 60 px wide, rows 25 px high.
  const widths: Record<string, number> = { '#': 44, id: 50, ok: 60 };
  const laidOut = () =>
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const width =
        this.tagName === 'TH' ? (widths[this.querySelector('.grid-col-name')?.textContent ?? this.textContent ?? ''] ?? 0) : 100;
      return { width, height: this.tagName === 'TR' ? 25 : 30 } as DOMRect;
    });
  const colWidths = (c: HTMLElement) => [...c.querySelectorAll('col')].map((col) => col.style.width);

  it('keeps the widths of the first rows drawn, widens the column of an open editor, and measures new rows anew', () => {
    const spy = laidOut();
    try {
      const e = editing();
      const { container, rerender } = render(<ResultGrid columns={cols} rows={[['1', 't']]} editing={e} label="Rows" />);
      expect(colWidths(container)).toEqual(['44px', '50px', '60px']);
      expect(container.querySelector<HTMLElement>('table')?.style.cssText).toBe('table-layout: fixed; width: 154px;');
      fireEvent.doubleClick(screen.getByText('true'));
      expect(colWidths(container)).toEqual(['44px', '50px', '121px']);
      fireEvent.keyDown(screen.getByLabelText('Cell value'), { key: 'Escape' });
      expect(colWidths(container)).toEqual(['44px', '50px', '60px']);
      widths.id = 70;
      rerender(<ResultGrid columns={cols} rows={[['1000000', 't']]} editing={e} label="Rows" />);
      expect(colWidths(container)).toEqual(['44px', '70px', '60px']);
    } finally {
      spy.mockRestore();
    }
  });

  it('leaves the widths to the table while it is not laid out', () => {
    const { container } = render(<ResultGrid columns={cols} rows={[['1', 't']]} label="Rows" />);
    expect(container.querySelector('colgroup')).toBeNull();
    expect(container.querySelector<HTMLElement>('table')?.style.cssText).toBe('');
  });
});

describe('editing in the grid', () => {
  const cols: ResultColumn[] = [
    { name: 'id', typeOid: 23, typeName: 'int4' },
    { name: 'ok', typeOid: 16, typeName: 'bool' },
  ];
  it('converts a boolean text on keep and sets NULL with Ctrl+Enter', () => {
    const e = editing();
    render(<ResultGrid columns={cols} rows={[['41', 'f']]} editing={e} label="Rows" />);
    fireEvent.doubleClick(screen.getByText('false'));
    const input = screen.getByLabelText('Cell value') as HTMLInputElement;
    expect(input.value).toBe('false');
    fireEvent.change(input, { target: { value: 'Yes' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(e.onEdit).toHaveBeenCalledWith(0, 'ok', 't');
    fireEvent.doubleClick(screen.getByText('41'));
    fireEvent.keyDown(screen.getByLabelText('Cell value'), { key: 'Enter', ctrlKey: true });
    expect(e.onEdit).toHaveBeenLastCalledWith(0, 'id', null);
  });

  it('shows edits with the former value, DEFAULT for unset new-row cells, and refuses to edit a deleted row', () => {
    const e = editing({ edits: new Map([[0, new Map([['id', '9']])]]), deleted: [1], inserted: [new Map([['ok', null]])] });
    render(
      <ResultGrid
        columns={cols}
        rows={[
          [null, 't'],
          ['42', 'f'],
        ]}
        editing={e}
        label="Rows"
      />,
    );
    expect(screen.getByText('9').closest('td')?.getAttribute('title')).toBe('Was: NULL');
    expect(screen.getByText('DEFAULT')).toBeTruthy();
    expect(screen.getByTitle('Will be deleted')).toBeTruthy();
    fireEvent.doubleClick(screen.getByText('42'));
    expect(screen.queryByLabelText('Cell value')).toBeNull();
  });

  it('keys move the selection and Delete toggles the mark', () => {
    const e = editing();
    const onSelect = vi.fn();
    const { rerender } = render(
      <ResultGrid
        columns={cols}
        rows={[
          ['1', 't'],
          ['2', 't'],
        ]}
        editing={e}
        onSelectRow={onSelect}
        selectedRow={null}
        label="Rows"
      />,
    );
    const grid = screen.getByRole('grid');
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    expect(onSelect).toHaveBeenLastCalledWith(0);
    fireEvent.keyDown(grid, { key: 'End' });
    expect(onSelect).toHaveBeenLastCalledWith(1);
    rerender(
      <ResultGrid
        columns={cols}
        rows={[
          ['1', 't'],
          ['2', 't'],
        ]}
        editing={e}
        onSelectRow={onSelect}
        selectedRow={1}
        label="Rows"
      />,
    );
    fireEvent.keyDown(grid, { key: 'Delete' });
    expect(e.onToggleDeleted).toHaveBeenCalledWith([1]);
  });

  it('copies a row as JSON with two-space indentation', () => {
    expect(rowJson(cols, ['1', null])).toBe('{\n  "id": "1",\n  "ok": null\n}');
  });
});

describe('number fields', () => {
  // The field as the table view uses it: the value lives outside and comes back in.
  function Limit({ changes }: { changes: number[] }) {
    const [value, setValue] = useState(1000);
    return (
      <NumberField
        label="limit"
        value={value}
        min={1}
        onChange={(n) => {
          changes.push(n);
          setValue(n);
        }}
        onEnter={() => {}}
      />
    );
  }

  it('takes a new number after being emptied, without the least value slipped in ahead of it', () => {
    const changes: number[] = [];
    render(<Limit changes={changes} />);
    const input = screen.getByLabelText('limit') as HTMLInputElement;
    fireEvent.change(input, { target: { value: '' } });
    expect(input.value).toBe('');
    fireEvent.change(input, { target: { value: '100000' } });
    expect(input.value).toBe('100000');
    expect(changes).toEqual([1, 100000]);
  });

  it('shows the value it stands for once left, and a value set from outside', () => {
    const changes: number[] = [];
    const { rerender } = render(<NumberField label="offset" value={0} min={0} onChange={(n) => changes.push(n)} onEnter={() => {}} />);
    const input = screen.getByLabelText('offset') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'abc' } });
    expect(changes).toEqual([0]);
    fireEvent.blur(input);
    expect(input.value).toBe('0');
    rerender(<NumberField label="offset" value={40} min={0} onChange={(n) => changes.push(n)} onEnter={() => {}} />);
    expect(input.value).toBe('40');
  });
});

describe('match conditions', () => {
  it.each([
    [['id'], ['1'], `id = '1'`],
    [['name'], ["O'Brien"], `name = 'O''Brien'`],
    [['path'], ['C:\\dir\\'], `path = E'C:\\\\dir\\\\'`],
    [['path'], ["a\\' OR true --"], `path = E'a\\\\'' OR true --'`],
    [['a', 'Order'], [null, 'x'], `a IS NULL AND "Order" = 'x'`],
  ])('%j = %j', (columns, values, expected) => {
    expect(matchCondition(columns, values)).toBe(expected);
  });

  it('reads the same under both settings of standard_conforming_strings', () => {
    // E'' always reads backslash escapes: a doubled backslash is one backslash, a doubled quote one quote.
    const literal = safeLiteral("a\\'b");
    expect(literal).toBe("E'a\\\\''b'");
    const body = literal.slice(2, -1).replace(/\\\\/g, '\\').replace(/''/g, "'");
    expect(body).toBe("a\\'b");
  });

  it('chooses the most telling preview columns', () => {
    expect(previewColumns(['id', 'customer_id', 'note', 'email', 'name'], ['id'])).toEqual([3, 4, 2]);
    expect(previewColumns(['a', 'b', 'c', 'd'], [])).toEqual([0, 1, 2]);
  });
});

describe('statement summaries', () => {
  const r = (extra: Partial<StatementResult>): StatementResult => ({
    index: 0,
    start: 0,
    end: 0,
    command: 'SELECT',
    returnsRows: true,
    columns: [],
    rows: [],
    rowCount: 0,
    truncated: false,
    elapsedMs: 0,
    error: null,
    ...extra,
  });
  it.each([
    [r({ rowCount: 1 }), '1 row'],
    [r({ rowCount: 1000, truncated: true }), '1,000+ rows'],
    [r({ rowCount: 1, truncated: true }), '1+ rows'],
    [r({ returnsRows: false, command: 'INSERT', rowCount: 1234 }), 'INSERT 1,234'],
    [r({ returnsRows: false, command: 'SET' }), 'SET'],
    [r({ returnsRows: false, command: '' }), 'OK'],
    [r({ command: '', error: { message: 'x', code: null, detail: null, hint: null, position: null, severity: null } }), 'Statement failed'],
  ])('%#: %s', (result, expected) => {
    expect(statementSummary(result)).toBe(expected);
  });
});
