// A card grid that puts only the rows near the visible part of its scrolling
// parent into the page, and asks for more items when its end comes into view.
// Rows are as tall as the tallest row seen so far; the rows not shown are
// replaced by space of that height, so the scroll bar stays honest.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import './WindowedCardGrid.css';

const MIN_CARD_WIDTH = 300; // as the shared .card-grid
const GAP = 12;
const OVERSCAN_ROWS = 2;
const FIRST_ROW_HEIGHT = 150; // a guess until a row has been measured

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

export function WindowedCardGrid<T>({
  items,
  limit,
  onEndReached,
  renderItem,
  itemKey,
  loadingMoreText,
  testId = 'browse-grid',
}: {
  items: readonly T[];
  /** How many of the items may be shown (paging); the end of the list is at min(limit, items.length). Without it, all. */
  limit?: number;
  /** Asked for more when a limit hides items and the end comes into view. */
  onEndReached?: () => void;
  renderItem: (item: T) => ReactNode;
  itemKey: (item: T) => string;
  loadingMoreText?: string;
  testId?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(1);
  const [rowHeight, setRowHeight] = useState(FIRST_ROW_HEIGHT);
  const [range, setRange] = useState<[number, number]>([0, 8]);
  const count = Math.min(limit ?? items.length, items.length);
  const rows = Math.ceil(count / columns);
  const stride = rowHeight + GAP;

  const measure = useCallback(() => {
    const el = box.current;
    if (!el) return;
    const scroller = scrollParent(el);
    const width = el.clientWidth;
    setColumns(Math.max(1, Math.floor((width + GAP) / (MIN_CARD_WIDTH + GAP))));
    const top = el.getBoundingClientRect().top;
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    const hidden = Math.max(0, viewTop - top); // grid pixels above the visible part
    const first = Math.max(0, Math.floor(hidden / stride) - OVERSCAN_ROWS);
    const last = Math.ceil((hidden + viewHeight) / stride) + OVERSCAN_ROWS;
    setRange((r) => (r[0] === first && r[1] === last ? r : [first, last]));
  }, [stride]);

  // Follow scrolling and size changes of the scrolling parent, once per frame.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    measure();
    const scroller = scrollParent(el) ?? window;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure();
      });
    };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    const resize = new ResizeObserver(onScroll);
    resize.observe(el);
    return () => {
      scroller.removeEventListener('scroll', onScroll);
      resize.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [measure]);

  // A shorter list may have moved the visible part (the scroll position is clamped).
  useLayoutEffect(() => measure(), [count, measure]);

  // The tallest shown row sets the height of all rows.
  const rowRef = useCallback((row: HTMLDivElement | null) => {
    if (!row) return;
    const h = row.offsetHeight;
    if (h > 0) setRowHeight((old) => (h > old ? h : old));
  }, []);

  // More items each time the end comes into view; also when it is still in
  // view after the last batch (a tall window shows the end of a short list).
  const endRef = useRef(onEndReached);
  endRef.current = onEndReached;
  const hasMore = count < items.length;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !hasMore) return;
    const root = scrollParent(el);
    const seen = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) endRef.current?.();
      },
      { root, rootMargin: '0px 0px 200px 0px' },
    );
    seen.observe(el);
    return () => seen.disconnect();
  }, [hasMore, count]);

  const firstRow = Math.min(range[0], Math.max(0, rows - 1));
  const lastRow = Math.min(range[1], rows);
  const shownRows: T[][] = [];
  for (let r = firstRow; r < lastRow; r++) shownRows.push(items.slice(r * columns, Math.min(count, (r + 1) * columns)));

  return (
    <>
      <div
        ref={box}
        className="windowed-grid"
        data-testid={testId}
        data-shown={count}
        style={{ height: rows > 0 ? rows * stride - GAP : 0 }}
      >
        <div className="windowed-grid-rows" style={{ transform: `translateY(${firstRow * stride}px)` }}>
          {shownRows.map((row, i) => (
            <div
              key={firstRow + i}
              ref={rowRef}
              className="windowed-grid-row"
              style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, minHeight: rowHeight }}
            >
              {row.map((item) => (
                <div key={itemKey(item)} className="windowed-grid-cell">
                  {renderItem(item)}
                </div>
              ))}
            </div>
          ))}
        </div>
      </div>
      <div ref={sentinel} className="windowed-grid-end">
        {hasMore && <p className="muted">{loadingMoreText}</p>}
      </div>
    </>
  );
}
