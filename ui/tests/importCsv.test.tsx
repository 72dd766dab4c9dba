import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import {
  autoMapping,
  checkMapping,
  guessDelimiter,
  importSummary,
  mappingInForce,
  previewIntro,
  rowsSentText,
  targetColumns,
  DEFAULT_CSV_OPTIONS,
} from '../src/components/csv/importCsvModel';
import { formatDuration } from '../src/lib/toolFormat';
import { ProgressBar } from '../src/components/tools/ToolParts';
import { tableExportSql } from '../src/stores/transfer/exports';
import type { CsvOptions, CsvPreview } from '../src/lib/types';
import ImportCsvDialog from '../src/components/csv/ImportCsvDialog';
import { deferred, fakeBridge } from './fakeBridge';
import { column, connA, resetStores } from './helpers';

const answer = (columns: number): CsvPreview => ({ headers: null, rows: [], columns, totalBytes: 0, more: false });

describe('guessDelimiter', () => {
  it.each([
    ['the widest reading wins', { ',': 2, ';': 5, '\t': 1, '|': 1 }, ',', ';'],
    ['the earlier candidate wins a tie', { ',': 3, ';': 3, '\t': 3, '|': 3 }, '|', ','],
    ['a tie after a failure goes to the earlier one left', { ',': 'fail', ';': 4, '\t': 4, '|': 1 }, ',', ';'],
    ['every call failing keeps the current delimiter', { ',': 'fail', ';': 'fail', '\t': 'fail', '|': 'fail' }, '|', '|'],
    ['no column anywhere keeps the current delimiter', { ',': 0, ';': 0, '\t': 0, '|': 0 }, ';', ';'],
  ] as const)('%s', async (_, outcomes, current, expected) => {
    const asked: string[] = [];
    const preview = (o: CsvOptions) => {
      asked.push(o.delimiter);
      const outcome = (outcomes as Record<string, number | 'fail'>)[o.delimiter];
      return outcome === 'fail' ? Promise.reject("invalid input: The file can't be read: x") : Promise.resolve(answer(outcome));
    };
    expect(await guessDelimiter({ ...DEFAULT_CSV_OPTIONS, delimiter: current }, preview)).toBe(expected);
    expect(asked).toEqual([',', ';', '\t', '|']);
  });
});

describe('column mapping', () => {
  const targets = ['id', 'Name', 'email', 'NAME'];

  it.each([
    ['headers match by trimmed name in any case and order', [' EMAIL', 'id ', 'name'], 3, ['email', 'id', 'Name']],
    ['unmatched headers fall back to a free column at their position', ['x', 'id', 'y'], 3, [null, 'id', 'email']],
    ['without headers every column goes by position', null, 2, ['id', 'Name']],
    ['more file columns than targets leave the rest skipped', null, 5, ['id', 'Name', 'email', 'NAME', null]],
    ['a header matched twice maps only once', ['id', 'ID', 'z'], 3, ['id', 'Name', 'email']],
  ] as const)('%s', (_, headers, n, expected) => {
    expect(autoMapping(headers ? [...headers] : null, n, targets)).toEqual(expected);
  });

  it('keeps the overrides only while they fit the file', () => {
    const automatic = ['a', 'b'];
    expect(mappingInForce(['b', null], automatic)).toEqual(['b', null]);
    expect(mappingInForce(['b'], automatic)).toEqual(automatic);
    expect(mappingInForce(null, automatic)).toEqual(automatic);
  });

  it('never offers generated or always-identity columns', () => {
    const columns = [
      column('id', { identity: 'a' }),
      column('serial', { identity: 'd' }),
      column('total', { generated: 'a + b' }),
      column('note'),
    ];
    expect(targetColumns(columns).map((c) => c.name)).toEqual(['serial', 'note']);
  });

  it('finds duplicates, counts mapped columns and warns about required ones', () => {
    const columns = [
      column('id', { nullable: false, identity: 'd' }),
      column('code', { nullable: false }),
      column('name', { nullable: false, default: "'x'" }),
      column('note', { nullable: false }),
    ];
    expect(checkMapping(['code', 'code', null], columns)).toEqual({ duplicates: ['code'], mapped: 2, missing: ['note'] });
    expect(checkMapping([null, null], columns)).toEqual({ duplicates: [], mapped: 0, missing: ['code', 'note'] });
  });
});

describe('progress and summaries', () => {
  it.each([
    [9_900, '9.9 s'],
    [42_000, '42 s'],
    [59_600, '1m 00s'],
    [307_000, '5m 07s'],
    [3_900_000, '1h 05m'],
  ])('formatDuration(%d) is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [0.5, '50'],
    [1.2, '100'],
    [-1, '0'],
    [null, null],
  ])('a bar of %s tells %s', (value, now) => {
    render(<ProgressBar value={value} label="Bytes of the file sent" />);
    const bar = screen.getByRole('progressbar', { name: 'Bytes of the file sent' });
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect((bar.firstChild as HTMLElement).style.width).toBe(`${now ?? 0}%`);
  });

  it('words the run and its end', () => {
    expect(importSummary(1234567, 'public', 'orders', 42_000)).toBe('Imported 1,234,567 rows into public.orders in 42 s.');
    expect(rowsSentText(5000, 3200)).toBe('5,000 rows sent · 3.2 s');
    expect(previewIntro(50, true)).toBe('Pick the column each part of the file goes to; the first 50 rows are shown, there are more.');
    expect(previewIntro(3, false)).toBe('Pick the column each part of the file goes to; the first 3 rows are shown.');
  });
});

describe('table export query', () => {
  const source = { schema: 'Sales', table: 'order"s', whereText: '', orderByText: '', limit: 100, offset: 200 };
  it.each([
    ['every row', source, 'all', 'SELECT * FROM "Sales"."order""s"'],
    ['the page', source, 'page', 'SELECT * FROM "Sales"."order""s" LIMIT 100 OFFSET 200'],
    [
      'a filter ending in a comment and an ordering',
      { ...source, whereText: "  status = 'paid' -- only paid\n", orderByText: ' id DESC ' },
      'page',
      'SELECT * FROM "Sales"."order""s" WHERE (status = \'paid\' -- only paid\n) ORDER BY id DESC\n LIMIT 100 OFFSET 200',
    ],
  ] as const)('%s', (_, src, scope, sql) => expect(tableExportSql(src, scope)).toBe(sql));
});

describe('the Import CSV dialog', () => {
  const target = { connection: connA, sessionId: 'S1', database: 'app', schema: 'public', table: 'people' };
  const columns = [
    column('id', { nullable: false, identity: 'd', typeName: 'integer' }),
    column('name', { nullable: false }),
    column('note'),
    column('total', { generated: 'id * 2' }),
  ];
  const semicolons: CsvPreview = {
    headers: ['NAME', 'id', 'note'],
    rows: [
      ['Ada', '1', null],
      ['Alan', '2', 'x'],
    ],
    columns: 3,
    totalBytes: 2048,
    more: false,
  };

  function setUp(importAnswer: Promise<unknown>) {
    resetStores();
    const bridge = fakeBridge();
    bridge.openDialog = () => Promise.resolve('/data/people.csv');
    bridge.on('describe_table', () => ({ columns }));
    bridge.on('preview_csv', (args) => ((args.options as CsvOptions).delimiter === ';' ? semicolons : answer(1)));
    bridge.on('import_csv', () => importAnswer);
    render(<ImportCsvDialog target={target} onClose={() => {}} />);
    return bridge;
  }

  async function chooseTheFile() {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose file...' })));
    await waitFor(() => expect(screen.getByText('Ada')).toBeTruthy());
  }

  it('guesses the delimiter, maps by header names, imports with progress and sums up', async () => {
    const run = deferred<unknown>();
    const bridge = setUp(run.promise);
    await chooseTheFile();
    const choice = (i: number) => screen.getByRole('combobox', { name: `Table column for file column ${i}` }).textContent;
    expect([choice(1), choice(2), choice(3)]).toEqual(['name  ·  text', 'id  ·  integer', 'note  ·  text']);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Import' })));
    const sent = bridge.calls.find((c) => c.command === 'import_csv')!;
    expect(sent.args.mapping).toEqual(['name', 'id', 'note']);
    expect((sent.args.options as CsvOptions).delimiter).toBe(';');
    const executionId = sent.args.executionId as string;
    act(() => {
      bridge.emit('csv-import-progress', { executionId: 'another run', bytesRead: 1, totalBytes: 2048, rows: 9 });
      bridge.emit('csv-import-progress', { executionId, bytesRead: 1024, totalBytes: 2048, rows: 1 });
    });
    expect(screen.getByRole('progressbar', { name: 'Bytes of the file sent' }).getAttribute('aria-valuenow')).toBe('50');
    expect(screen.getByText(/^1 rows sent/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    await act(async () => run.resolve({ rows: 2, bytes: 2048, elapsedMs: 1200 }));
    expect(screen.getByText('Imported 2 rows into public.people in 1.2 s.')).toBeTruthy();
  });

  it('a failed import says nothing was loaded and goes back to the mapping', async () => {
    const run = deferred<unknown>();
    setUp(run.promise);
    await chooseTheFile();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Import' })));
    await act(async () => run.reject('Line 3: invalid input syntax for type integer: "x"\nCONTEXT: COPY people, line 3'));
    expect(screen.getByRole('alert').textContent).toContain('The import failed and nothing was loaded.');
    expect(screen.getByRole('alert').textContent).toContain('CONTEXT: COPY people, line 3');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Back to the mapping' })));
    expect(screen.getByText('Ada')).toBeTruthy();
  });
});
