import { describe, expect, it } from 'vitest';
import { directInstallId } from './directInstall';

describe('direct install accepts ESOUI addresses and plain IDs only', () => {
  it.each<[string, string | null]>([
    ['1624', '1624'],
    [' 007 ', '7'],
    ['velkor:velkor-profiler', 'velkor:velkor-profiler'],
    ['https://www.esoui.com/downloads/info1624-AutoCategory.html', '1624'],
    ['http://esoui.com/downloads/info7.html', '7'],
    ['www.esoui.com/downloads/info7-LibAddonMenu-2.0.html', '7'],
    ['https://www.esoui.com/downloads/fileinfo.php?id=1624', '1624'],
    ['https://www.esoui.com/downloads/download1624-AutoCategory', '1624'],
    // Another site, or the number somewhere else in the address: refused.
    ['https://evil.example/downloads/info1624-AutoCategory.html', null],
    ['https://www.esoui.com.evil.example/downloads/info1624.html', null],
    ['https://evil.example/?next=https://www.esoui.com/downloads/info1624.html', null],
    ['https://www.esoui.com/forums/showthread.php?info1624', null],
    ['https://user@www.esoui.com/downloads/info1624.html', null],
    ['javascript:alert(1)', null],
    ['info1624', null],
    ['AutoCategory', null],
    ['12 34', null],
    ['', null],
  ])('%j gives %j', (text, id) => {
    expect(directInstallId(text)).toBe(id);
  });
});
