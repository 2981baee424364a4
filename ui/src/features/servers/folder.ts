// The folder a server plays from, as the list shows it: the saved game executable's path without
// the components that name the executable itself (…\Tessel\Binaries\Win64\Quellmark-Win64-Shipping.exe).

const EXE = 'quellmark-win64-shipping.exe';

export function shownFolder(path: string | null | undefined): string | null {
  if (path === null || path === undefined) return null;
  // A backslash (Windows) or a slash (this platform) may separate the components.
  const parts = path.split(/[\\/]/);
  const lower = parts.map((part) => part.toLowerCase());
  let keep = parts.length;
  if (lower[keep - 1] === EXE) {
    keep -= 1;
    if (keep >= 2 && lower[keep - 1] === 'win64' && lower[keep - 2] === 'binaries') {
      keep -= 2;
      if (keep >= 1 && lower[keep - 1] === 'tessel') keep -= 1;
    }
  }
  if (keep === parts.length) return path;
  // The kept components with the separators between them, as the path wrote them.
  const end = parts.slice(0, keep).reduce((length, part, i) => length + part.length + (i > 0 ? 1 : 0), 0);
  return path.slice(0, end);
}
