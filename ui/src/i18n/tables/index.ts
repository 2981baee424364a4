import type { Locale } from "../locales";
import { en, enAreas, enCore } from "./en";

export type Table = Record<string, string>;

// One language's table with the two parts it is made of: the core texts and the area files'
// texts by area (each key stands in one of them, never in two).
export interface TableParts {
  table: Table;
  core: Table;
  areas: Record<keyof typeof enAreas, Table>;
}

export const englishTable: Table = en;

// English is part of the page's script: every other table falls back to it. The other seven are
// separate scripts, loaded when their language is first needed, so the first screen parses one
// language, not eight.
const loaders: Record<Exclude<Locale, "en">, () => Promise<TableParts>> = {
  de: () => import("./de").then((m) => ({ table: m.de, core: m.deCore, areas: m.deAreas })),
  es: () => import("./es").then((m) => ({ table: m.es, core: m.esCore, areas: m.esAreas })),
  fr: () => import("./fr").then((m) => ({ table: m.fr, core: m.frCore, areas: m.frAreas })),
  it: () => import("./it").then((m) => ({ table: m.it, core: m.itCore, areas: m.itAreas })),
  ja: () => import("./ja").then((m) => ({ table: m.ja, core: m.jaCore, areas: m.jaAreas })),
  "pt-BR": () => import("./pt-BR").then((m) => ({ table: m.ptBR, core: m.ptBRCore, areas: m.ptBRAreas })),
  ru: () => import("./ru").then((m) => ({ table: m.ru, core: m.ruCore, areas: m.ruAreas })),
};

const loaded = new Map<Locale, TableParts>([["en", { table: en, core: enCore, areas: enAreas }]]);
const loading = new Map<Locale, Promise<TableParts>>();

// The locale's table when it has been loaded.
export function loadedTable(locale: Locale): Table | undefined {
  return loaded.get(locale)?.table;
}

// Loads the locale's table once; a failed load is tried again by the next call.
export function loadTableParts(locale: Locale): Promise<TableParts> {
  const done = loaded.get(locale);
  if (done) return Promise.resolve(done);
  let pending = loading.get(locale);
  if (!pending) {
    pending = loaders[locale as Exclude<Locale, "en">]().then(
      (parts) => {
        loaded.set(locale, parts);
        loading.delete(locale);
        return parts;
      },
      (error: unknown) => {
        loading.delete(locale);
        throw error;
      },
    );
    loading.set(locale, pending);
  }
  return pending;
}

export async function loadTable(locale: Locale): Promise<Table> {
  return (await loadTableParts(locale)).table;
}
