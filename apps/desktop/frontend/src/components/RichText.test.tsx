import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { RichText, decodeEntities, parseMarkup } from './RichText';

// React warns unless it knows it runs inside a test's act().
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement | null = null;

function render(text: string): HTMLDivElement {
  host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<RichText text={text} />));
  return host;
}

afterEach(() => {
  host?.remove();
  host = null;
});

describe('catalogue text is shown safely', () => {
  it.each([
    ['<img src=x onerror="window.__pwned=1">', '<img src=x onerror="window.__pwned=1">'],
    ['&lt;img src=x onerror=window.__pwned=1&gt;', '<img src=x onerror=window.__pwned=1>'],
    ['<script>window.__pwned=1</script>', '<script>window.__pwned=1</script>'],
    ['[b]<svg onload=window.__pwned=1>[/b]', '<svg onload=window.__pwned=1>'],
  ])('markup %s stays text', (text, shown) => {
    const el = render(text);
    expect(el.querySelector('img, script, svg, iframe')).toBeNull();
    expect(el.querySelector('[onerror], [onload]')).toBeNull();
    expect(el.textContent).toBe(shown);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it.each([
    ['[url=javascript:alert(1)]click[/url]'],
    ['[url]javascript:alert(1)[/url]'],
    ['[url=data:text/html,<script>alert(1)</script>]x[/url]'],
    ['[url=JaVaScRiPt:alert(1)]x[/url]'],
    ['[img]javascript:alert(1)[/img]'],
  ])('link %s is not a link', (text) => {
    const el = render(text);
    expect(el.querySelector('a')).toBeNull();
  });

  it('keeps http(s) links and formats the bracket mark-up into elements', () => {
    const el = render('[b]Bold[/b] [i]it[/i]\nline two [url=https://www.esoui.com/x]site[/url][list][*]one[*]two[/list][spoiler]hidden[/spoiler][quote]q[/quote]');
    expect(el.querySelector('strong')?.textContent).toBe('Bold');
    expect(el.querySelector('em')?.textContent).toBe('it');
    expect(el.querySelector('br')).not.toBeNull();
    expect(el.querySelector('a')?.getAttribute('href')).toBe('https://www.esoui.com/x');
    expect([...el.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['one', 'two']);
    expect(el.querySelector('details summary')?.textContent).toBe('Spoiler');
    expect(el.querySelector('blockquote')?.textContent).toBe('q');
  });

  it('leaves unknown and unbalanced tags as text', () => {
    const el = render('[foo]x[/foo] [/b] [b]open');
    expect(el.textContent).toBe('[foo]x[/foo] [/b] open');
    expect(el.querySelector('strong')?.textContent).toBe('open');
  });

  it('decodes character references to text only', () => {
    expect(decodeEntities('a &amp; b &lt;i&gt; &#39;q&#x27; &bogus;')).toBe("a & b <i> 'q' &bogus;");
    expect(parseMarkup('[b]x[/b]').children).toHaveLength(1);
  });
});
