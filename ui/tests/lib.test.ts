import { describe, expect, it } from 'vitest';
import { quoteIdent, quoteLiteral, sqlIdent, sqlQualifiedName } from '../src/lib/sqlIdent';
import { formatBytes, formatCompactCount, formatCount, formatRunTime } from '../src/lib/format';
import { connectionColor, connectionInitials, connectionPalette } from '../src/lib/connectionColor';
import { redactUrlCredentials } from '../src/lib/redact';
import { applyTheme, editorThemeFor, readStoredTheme } from '../src/lib/themes';

describe('identifier quoting', () => {
  it.each([
    ['users', 'users'],
    ['order_id', 'order_id'],
    ['a$1', 'a$1'],
    ['_x', '_x'],
    ['order', '"order"'],
    ['user', '"user"'],
    ['select', '"select"'],
    ['verbose', '"verbose"'],
    ['', '""'],
    ['a"b', '"a""b"'],
    ['Été', '"Été"'],
    ['été', '"été"'],
    ['1a', '"1a"'],
    ['Users', '"Users"'],
    ['my table', '"my table"'],
    ['my-table', '"my-table"'],
    ['$a', '"$a"'],
  ])('quoteIdent(%j) is %s', (name, quoted) => {
    expect(quoteIdent(name)).toBe(quoted);
    expect(sqlIdent(name)).toBe(quoted);
  });

  it('qualifies names and quotes literals', () => {
    expect(sqlQualifiedName('public', 'order')).toBe('public."order"');
    expect(quoteLiteral(null)).toBe('NULL');
    expect(quoteLiteral("it's")).toBe("'it''s'");
    expect(quoteLiteral('')).toBe("''");
  });
});

describe('formatters', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1234567, '1,234,567'],
    [-1000, '-1,000'],
  ])('formatCount(%d) = %s', (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1500, '1.5k'],
    [1250, '1.3k'],
    [9_949, '9.9k'],
    [10_000, '10k'],
    [15_300, '15k'],
    [999_499, '999k'],
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
    [10_000_000, '10M'],
    [999_000_000, '999M'],
    [1_000_000_000, '1.0B'],
    [3e9, '3.0B'],
    [12_340_000_000, '12.3B'],
  ])('formatCompactCount(%d) = %s', (n, text) => expect(formatCompactCount(n)).toBe(text));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 kB'],
    [1536, '1.5 kB'],
    [10 * 1024, '10 kB'],
    [1024 * 1024 - 1, '1024 kB'],
    [1024 * 1024, '1.0 MB'],
    [10_485_760, '10 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [5 * 1024 ** 5, '5120 TB'],
  ])('formatBytes(%d) = %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [-5, '0 ms'],
    [0.4, '0 ms'],
    [12.5, '13 ms'],
    [999.4, '999 ms'],
    [999.6, '1000 ms'],
    [1000, '1.00 s'],
    [1234, '1.23 s'],
    [9_994, '9.99 s'],
    [10_000, '10.0 s'],
    [12_345, '12.3 s'],
    [125_000, '125.0 s'],
  ])('formatRunTime(%d) = %s', (ms, text) => expect(formatRunTime(ms)).toBe(text));
});

describe('connection colour and initials', () => {
  it('takes the profile colour first', () => {
    expect(connectionColor('abc', '#112233')).toBe('#112233');
  });

  it.each([
    // h("a") = 97 → 97 % 8 = 1
    ['a', connectionPalette[1]],
    // h("ab") = 97*31 + 98 = 3105 → 1
    ['ab', connectionPalette[1]],
    ['', connectionPalette[0]],
  ])('hashes the id %j onto the palette', (id, colour) => {
    expect(connectionColor(id, null)).toBe(colour);
  });

  it('wraps the hash to 32 bits and takes its absolute value', () => {
    const id = '0a9f4b6e-2f1d-4f4e-9c53-7f0c2d7a1b11';
    let h = 0;
    for (const ch of id) h = Number(BigInt.asIntN(32, BigInt(h) * 31n + BigInt(ch.charCodeAt(0))));
    expect(connectionColor(id)).toBe(connectionPalette[Math.abs(h) % 8]);
  });

  it.each([
    ['prod-db', 'PD'],
    ['analytics', 'AN'],
    ['', '?'],
    ['  . _ - ', '?'],
    ['my.local_server', 'ML'],
    ['x', 'X'],
    ['  staging   eu  west ', 'SE'],
  ])('initials of %j are %s', (name, initials) => expect(connectionInitials(name)).toBe(initials));
});

describe('URL credential redaction', () => {
  it.each([
    ['postgres://alice:secret@db.example:5432/app', 'postgres://***@db.example:5432/app'],
    ['failed: postgresql://u:p@ss@h/db then more', 'failed: postgresql://***@h/db then more'],
    ['a://x@y and b://c:d@e', 'a://***@y and b://***@e'],
    ['no url here', 'no url here'],
    ['https://host/path', 'https://host/path'],
  ])('%s', (input, output) => expect(redactUrlCredentials(input)).toBe(output));
});

describe('themes', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['Light', 'dark'],
    ['"light"', 'dark'],
    [null, 'dark'],
  ])('stored %j reads as %s', (stored, theme) => {
    if (stored === null) localStorage.removeItem('pelmora-theme');
    else localStorage.setItem('pelmora-theme', stored);
    expect(readStoredTheme()).toBe(theme);
  });

  it('reads dark when storage throws, and applying still sets the attribute', () => {
    const getItem = Storage.prototype.getItem;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.getItem = () => {
      throw new Error('denied');
    };
    Storage.prototype.setItem = () => {
      throw new Error('denied');
    };
    try {
      expect(readStoredTheme()).toBe('dark');
      applyTheme('light');
      expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    } finally {
      Storage.prototype.getItem = getItem;
      Storage.prototype.setItem = setItem;
    }
  });

  it('a stored "Light" is overwritten with "dark" by the first apply', () => {
    localStorage.setItem('pelmora-theme', 'Light');
    applyTheme(readStoredTheme());
    expect(localStorage.getItem('pelmora-theme')).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('names the editor themes', () => {
    expect(editorThemeFor('light')).toBe('pelmora-light');
    expect(editorThemeFor('dark')).toBe('pelmora-dark');
  });
});
