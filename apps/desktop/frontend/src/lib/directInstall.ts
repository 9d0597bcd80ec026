// What the direct install of Browse accepts: an ESOUI addon address or a plain
// addon ID (an ESOUI number, or a registry ID "velkor:<name>"). Anything else
// is refused before the backend is asked, so an address of another site that
// happens to hold "info1624" installs nothing.

const ESOUI_HOSTS = new Set(['esoui.com', 'www.esoui.com']);

/** The addon ID the text names, or null when it is neither an ESOUI address nor an ID. */
export function directInstallId(text: string): string | null {
  const value = text.trim();
  if (/^\d{1,9}$/.test(value)) return String(Number(value));
  if (/^velkor:[a-z0-9][a-z0-9._-]*$/i.test(value)) return value.toLowerCase();
  let url: URL;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(value) ? value : `https://${value}`);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if (!ESOUI_HOSTS.has(url.hostname.toLowerCase()) || url.username || url.password || url.port) return null;
  const path = url.pathname;
  // /downloads/info7-LibAddonMenu.html, /downloads/info7.html, /downloads/download7-...
  const page = /^\/downloads\/(?:info|download)(\d{1,9})(?:-[^/]*)?(?:\.html)?\/?$/i.exec(path);
  if (page) return String(Number(page[1]));
  // /downloads/fileinfo.php?id=7, /downloads/download.php?id=7
  if (/^\/downloads\/(?:fileinfo|download|getfile)\.php$/i.test(path)) {
    const id = url.searchParams.get('id') ?? '';
    if (/^\d{1,9}$/.test(id)) return String(Number(id));
  }
  return null;
}
