// The game's text codes in catalogue and manifest texts (titles, authors,
// descriptions): colour "|cRRGGBB ... |r", textures "|t...|t", spacing
// "|u...|u", links "|H...|h text |h" and the escaped bar "||". One reader turns
// a text into plain pieces, each with its colour; the page either strips the
// codes (search, filters, sorting, the author list) or shows the pieces as
// coloured text. Catalogue texts are untrusted: they only ever become text
// nodes, and a colour is used only when it is exactly six hex digits.

export interface GameTextPiece {
  text: string;
  /** "#rrggbb", or undefined for the surrounding colour. */
  color?: string;
}

const HEX6 = /^[0-9a-fA-F]{6}$/;

/** The pieces of a text, codes removed; neighbouring pieces of one colour are joined. */
export function parseGameText(source: string | undefined | null): GameTextPiece[] {
  const s = source ?? '';
  const out: GameTextPiece[] = [];
  let color: string | undefined;
  let buf = '';
  const flush = () => {
    if (buf === '') return;
    const last = out[out.length - 1];
    if (last && last.color === color) last.text += buf;
    else out.push(color ? { text: buf, color } : { text: buf });
    buf = '';
  };
  let i = 0;
  while (i < s.length) {
    const ch = s[i];
    if (ch !== '|' || i + 1 >= s.length) {
      buf += ch;
      i += 1;
      continue;
    }
    const code = s[i + 1];
    if (code === '|') {
      buf += '|';
      i += 2;
    } else if ((code === 'c' || code === 'C') && HEX6.test(s.slice(i + 2, i + 8))) {
      flush();
      color = `#${s.slice(i + 2, i + 8).toLowerCase()}`;
      i += 8;
    } else if (code === 'r' || code === 'R') {
      flush();
      color = undefined;
      i += 2;
    } else if (code === 't' || code === 'u') {
      // "|t32:32:path.dds|t", "|u1:800::|u": the whole span goes; an unclosed one only loses its mark.
      const end = s.indexOf(`|${code}`, i + 2);
      i = end < 0 ? i + 2 : end + 2;
    } else if (code === 'H') {
      // "|H1:item:...|h" opens a link whose visible text follows; "|h" closes it.
      const end = s.indexOf('|h', i + 2);
      i = end < 0 ? i + 2 : end + 2;
    } else if (code === 'h') {
      i += 2;
    } else {
      buf += ch;
      i += 1;
    }
  }
  flush();
  return out;
}

/** The text without any code, white space squeezed: what search, filters and sorting use. */
export function stripGameText(source: string | undefined | null): string {
  if (!source || !source.includes('|')) return (source ?? '').replace(/\s+/g, ' ').trim();
  return parseGameText(source)
    .map((p) => p.text)
    .join('')
    .replace(/\s+/g, ' ')
    .trim();
}

/** Relative luminance of "#rrggbb" (0 black, 1 white). */
function luminance(hex: string): number {
  const channel = (at: number) => {
    const v = parseInt(hex.slice(at, at + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

/**
 * The colour a piece is drawn in, or undefined: colours near black or white
 * would vanish on one of the themes, so those pieces keep the text colour.
 */
export function readableColor(color: string | undefined): string | undefined {
  if (!color || !/^#[0-9a-f]{6}$/.test(color)) return undefined;
  const l = luminance(color);
  return l < 0.06 || l > 0.8 ? undefined : color;
}

/** Shows a text with its colour codes as coloured spans and every other code removed. */
export function GameText({ text, keepSpace }: { text: string | undefined | null; keepSpace?: boolean }) {
  const pieces = parseGameText(text);
  // Outer white space goes, as stripGameText drops it (inside running text it stays).
  if (pieces.length > 0 && !keepSpace) {
    pieces[0] = { ...pieces[0]!, text: pieces[0]!.text.replace(/^\s+/, '') };
    const last = pieces.length - 1;
    pieces[last] = { ...pieces[last]!, text: pieces[last]!.text.replace(/\s+$/, '') };
  }
  return (
    <>
      {pieces.map((p, i) => {
        const color = readableColor(p.color);
        return color ? (
          <span key={i} className="game-color" style={{ color }}>
            {p.text}
          </span>
        ) : (
          <span key={i}>{p.text}</span>
        );
      })}
    </>
  );
}
