// Catalogue text (descriptions, change logs) in the site's bracket mark-up,
// turned into React elements. Nothing here ever becomes HTML: every piece of
// the source ends up as a text node or as one of a fixed set of elements, and
// links are kept only when they are http(s) and open in the system browser.
import { Fragment, type ReactNode } from 'react';
import { isSafeExternalUrl, openExternal } from '../bridge';
import i18n from '../i18n';
import { GameText, stripGameText } from '../lib/gameText';

export interface MarkupNode {
  tag: string; // '' for the root
  arg: string;
  children: Array<MarkupNode | string>;
}

const KNOWN = new Set([
  'b', 'i', 'u', 's', 'url', 'list', '*', 'spoiler', 'quote', 'code', 'color', 'size', 'center',
  'left', 'right', 'indent', 'img', 'highlight', 'font', 'email',
]);
const TOKEN = /\[(\/?)([a-z*]+)(?:=("[^"\]]*"|[^\]]*))?\]/gi;

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', '#39': "'" };

/** Decodes the few character references catalogue texts carry; the result stays text. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z0-9]+);/gi, (whole, name: string) => {
    const lower = name.toLowerCase();
    if (lower in ENTITIES) return ENTITIES[lower] as string;
    const code = lower.startsWith('#x') ? parseInt(lower.slice(2), 16) : lower.startsWith('#') ? parseInt(lower.slice(1), 10) : NaN;
    if (Number.isFinite(code) && code > 0 && code <= 0x10ffff) return String.fromCodePoint(code);
    return whole;
  });
}

/** Parses the mark-up into a tree; unknown or unbalanced tags stay as text. */
export function parseMarkup(source: string): MarkupNode {
  const root: MarkupNode = { tag: '', arg: '', children: [] };
  const stack: MarkupNode[] = [root];
  const top = () => stack[stack.length - 1] as MarkupNode;
  let last = 0;
  for (const match of source.matchAll(TOKEN)) {
    const [whole, slash, rawTag, rawArg] = match;
    const tag = (rawTag ?? '').toLowerCase();
    const index = match.index ?? 0;
    if (index > last) top().children.push(source.slice(last, index));
    last = index + whole.length;
    if (!KNOWN.has(tag)) {
      top().children.push(whole);
      continue;
    }
    if (slash) {
      const at = stack.map((n) => n.tag).lastIndexOf(tag);
      if (at <= 0) {
        top().children.push(whole);
        continue;
      }
      stack.length = at;
      continue;
    }
    if (tag === '*') {
      // A list item ends at the next item or at the end of the list.
      if (top().tag === '*') stack.pop();
    }
    const node: MarkupNode = { tag, arg: (rawArg ?? '').replace(/^"|"$/g, ''), children: [] };
    top().children.push(node);
    stack.push(node);
  }
  if (last < source.length) top().children.push(source.slice(last));
  return root;
}

function textOf(node: MarkupNode | string): string {
  return typeof node === 'string' ? node : node.children.map(textOf).join('');
}

function Text({ text }: { text: string }) {
  const lines = decodeEntities(text).split(/\r?\n/);
  return (
    <>
      {lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 && <br />}
          {line.includes('|') ? <GameText text={line} keepSpace /> : line}
        </Fragment>
      ))}
    </>
  );
}

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  if (!isSafeExternalUrl(href)) return <>{children}</>;
  return (
    <a
      href={href}
      className="rich-link"
      rel="noopener noreferrer"
      onClick={(e) => {
        e.preventDefault();
        openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

function render(children: Array<MarkupNode | string>): ReactNode {
  return children.map((child, i) =>
    typeof child === 'string' ? <Text key={i} text={child} /> : <Node key={i} node={child} />,
  );
}

function Node({ node }: { node: MarkupNode }) {
  const inner = render(node.children);
  switch (node.tag) {
    case 'b':
      return <strong>{inner}</strong>;
    case 'i':
      return <em>{inner}</em>;
    case 'u':
      return <span className="rich-underline">{inner}</span>;
    case 's':
      return <s>{inner}</s>;
    case 'url': {
      const href = decodeEntities(node.arg || textOf(node)).trim();
      return <ExternalLink href={href}>{inner}</ExternalLink>;
    }
    case 'email':
      return <span>{inner}</span>;
    case 'img': {
      // Pictures inside descriptions are offered as links, never loaded into the page.
      const href = decodeEntities(textOf(node)).trim();
      return <ExternalLink href={href}>[{i18n.t('detail.image')}]</ExternalLink>;
    }
    case 'list':
      return node.arg === '1' || node.arg === 'a' ? <ol>{renderItems(node)}</ol> : <ul>{renderItems(node)}</ul>;
    case '*':
      return <li>{inner}</li>;
    case 'spoiler':
      return (
        <details className="rich-spoiler">
          <summary>{node.arg ? decodeEntities(node.arg) : 'Spoiler'}</summary>
          {inner}
        </details>
      );
    case 'quote':
      return <blockquote className="rich-quote">{inner}</blockquote>;
    case 'code':
      return <pre className="rich-code">{decodeEntities(textOf(node))}</pre>;
    case 'center':
    case 'left':
    case 'right':
      return <div style={{ textAlign: node.tag }}>{inner}</div>;
    case 'indent':
      return <div className="rich-indent">{inner}</div>;
    default:
      // Colours, sizes and fonts come from the site's theme; the text keeps ours.
      return <>{inner}</>;
  }
}

function renderItems(list: MarkupNode): ReactNode {
  return list.children.map((child, i) => {
    if (typeof child === 'string') return child.trim() ? <li key={i}><Text text={child} /></li> : null;
    return <Node key={i} node={child} />;
  });
}

/** The text of catalogue mark-up without its tags, for one-line excerpts. */
export function plainText(text: string | undefined): string {
  if (!text) return '';
  return stripGameText(decodeEntities(textOf(parseMarkup(text))));
}

/** Shows catalogue text safely: plain text with the site's bracket mark-up formatted. */
export function RichText({ text, className }: { text: string | undefined; className?: string }) {
  if (!text) return null;
  return <div className={`rich-text ${className ?? ''}`}>{render(parseMarkup(text).children)}</div>;
}
