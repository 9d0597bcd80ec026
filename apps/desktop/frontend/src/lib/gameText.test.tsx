import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { GameText, parseGameText, stripGameText } from './gameText';

describe('game text codes', () => {
  it.each([
    ['Accurate World Map |t32:32:AccurateWorldMap/misc/map.dds|t', 'Accurate World Map'],
    ['|t32:32:Path/dog.dds|t@tinydog', '@tinydog'],
    ['Before |u1:800::|u after', 'Before after'],
    ['|cFF6A00Khrill|r & votan', 'Khrill & votan'],
    ['|c009ad6Kyoma, Memus|r', 'Kyoma, Memus'],
    ['@|c00FF00ExoY|r94 (PC/EU)', '@ExoY94 (PC/EU)'],
    ['Sharlikran |c990000Snowman|r|cFFFFFFDK|r', 'Sharlikran SnowmanDK'],
    ['a || b', 'a | b'],
    ['|H1:item:123|hSword|h of doom', 'Sword of doom'],
    ['unclosed |t texture', 'unclosed texture'],
    ['|cZZZZZZ not a colour|r', '|cZZZZZZ not a colour'],
    ['trailing bar |', 'trailing bar |'],
    ['', ''],
  ])('%j reads as %j', (raw, plain) => {
    expect(stripGameText(raw)).toBe(plain);
  });

  it('keeps colours per piece', () => {
    expect(parseGameText('x |cff0000red|r y')).toEqual([
      { text: 'x ' },
      { text: 'red', color: '#ff0000' },
      { text: ' y' },
    ]);
  });

  it('renders colours as spans and never mark-up from the text', () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const container = document.createElement('div');
    const root = createRoot(container);
    act(() => root.render(<GameText text={'|c3CB371@Masteroshi430|r <img src=x onerror=alert(1)> |c000000dark|r'} />));
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('@Masteroshi430 <img src=x onerror=alert(1)> dark');
    const spans = [...container.querySelectorAll('span')];
    expect(spans[0]?.style.color).toBe('rgb(60, 179, 113)');
    // Near black would vanish on the dark themes: drawn in the text colour.
    expect(spans.find((s) => s.textContent === 'dark')?.style.color).toBe('');
  });
});
