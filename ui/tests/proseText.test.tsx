import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { ProseText } from '../src/components/assistant/ProseText';

const html = (text: string) => render(<ProseText text={text} />).container.firstElementChild!.innerHTML;

describe('ProseText', () => {
  it.each([
    ['one paragraph keeps its line breaks', 'first line\nsecond line', '<p>first line<br>second line</p>'],
    ['blank lines make paragraphs', 'one\n\n\ntwo\n  \nthree', '<p>one</p><p>two</p><p>three</p>'],
    ['heading marks are dropped', '## Plan\nthen this', '<p>Plan<br>then this</p>'],
    ['a bullet list', '- first\n* second', '<ul><li>first</li><li>second</li></ul>'],
    ['a numbered list', '1. one\n2. two', '<ol><li>one</li><li>two</li></ol>'],
    ['a paragraph with one line that is not an item stays a paragraph', '- one\nnot an item', '<p>- one<br>not an item</p>'],
    ['bold is not a bullet', '**Note** this', '<p><strong>Note</strong> this</p>'],
    [
      'inline code and bold',
      "Use `status = 'paid'` for **paid `orders`** only",
      '<p>Use <code class="prose-code">status = \'paid\'</code> for <strong>paid <code class="prose-code">orders</code></strong> only</p>',
    ],
    ['code keeps asterisks as written', 'run `**x**`', '<p>run <code class="prose-code">**x**</code></p>'],
    ['a lone backquote stays', 'a ` b\nc ` d', '<p>a ` b<br>c ` d</p>'],
  ])('%s', (_name, text, expected) => {
    expect(html(text)).toBe(expected);
  });

  it('shows markup from the agent as text, with no element, link or script made of it', () => {
    const text =
      'Click <a href="javascript:alert(1)">here</a> <script>alert(1)</script> ' +
      '<img src=x onerror=alert(1)> [docs](https://example.com) https://example.com `<b>`';
    const { container } = render(<ProseText text={text} />);
    const root = container.firstElementChild!;
    expect(root.querySelectorAll('a, script, img, b')).toHaveLength(0);
    expect(root.textContent).toBe(text.replace('`<b>`', '<b>'));
    expect(root.querySelector('code')!.textContent).toBe('<b>');
  });
});
