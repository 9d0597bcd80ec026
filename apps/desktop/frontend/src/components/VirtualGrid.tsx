// A grid of cells that renders only the rows in view (plus a few around them).
// Each row is as high as its highest cell, whose height the caller knows in
// advance (cards of fixed layout), so nothing has to be measured. It scrolls with its nearest scrolling ancestor, so it sits in a
// page like any other block; the column count follows its width.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

const OVERSCAN_ROWS = 2;

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

export function VirtualGrid<T>({
  items,
  itemHeight,
  minColumnWidth,
  gap = 12,
  itemKey,
  renderItem,
  testId,
}: {
  items: readonly T[];
  itemHeight: (item: T) => number;
  minColumnWidth: number;
  gap?: number;
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  testId?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [view, setView] = useState({ top: 0, height: 800 });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollParent(el);
    const measure = () => {
      setWidth(el.clientWidth);
      if (scroller) {
        const offset = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
        setView({ top: scroller.scrollTop - offset, height: scroller.clientHeight });
      } else {
        setView({ top: -el.getBoundingClientRect().top, height: window.innerHeight });
      }
    };
    measure();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    if (scroller) observer?.observe(scroller);
    window.addEventListener('resize', measure);
    return () => {
      target.removeEventListener('scroll', measure);
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, []);

  const columns = Math.max(1, Math.floor((width + gap) / (minColumnWidth + gap)));
  const rows = Math.ceil(items.length / columns);
  // Top of every row, and one more entry for the end of the grid.
  const tops = new Array<number>(rows + 1);
  const heights = new Array<number>(rows);
  tops[0] = 0;
  for (let row = 0; row < rows; row++) {
    let h = 0;
    for (let col = 0; col < columns; col++) {
      const item = items[row * columns + col];
      if (item !== undefined) h = Math.max(h, itemHeight(item));
    }
    heights[row] = h;
    tops[row + 1] = (tops[row] as number) + h + gap;
  }
  let first = 0;
  while (first < rows && (tops[first + 1] as number) <= view.top) first++;
  let last = first;
  while (last < rows && (tops[last] as number) < view.top + view.height) last++;
  first = Math.max(0, first - OVERSCAN_ROWS);
  last = Math.min(rows, last + OVERSCAN_ROWS);
  const total = rows > 0 ? (tops[rows] as number) - gap : 0;

  // A shorter list (a new filter) may leave the scroll position past its end; the browser clamps it.
  useEffect(() => {
    if (first >= rows && rows > 0) ref.current?.scrollIntoView({ block: 'start' });
  }, [first, rows]);

  const cells: ReactNode[] = [];
  for (let row = first; row < last; row++) {
    for (let col = 0; col < columns; col++) {
      const item = items[row * columns + col];
      if (item === undefined) break;
      cells.push(
        <div
          key={itemKey(item)}
          className="vgrid-cell"
          role="listitem"
          style={{
            top: tops[row],
            left: `calc(${col} * (100% - ${(columns - 1) * gap}px) / ${columns} + ${col * gap}px)`,
            width: `calc((100% - ${(columns - 1) * gap}px) / ${columns})`,
            height: heights[row],
          }}
        >
          {renderItem(item)}
        </div>,
      );
    }
  }
  return (
    <div
      ref={ref}
      className="vgrid"
      data-testid={testId}
      role="list"
      style={{ position: 'relative', height: total }}
    >
      {cells}
    </div>
  );
}
