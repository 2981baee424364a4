import type { Locale } from "../locales";
import { de, deCore } from "./de";
import { en, enCore } from "./en";
import { es, esCore } from "./es";
import { fr, frCore } from "./fr";
import { it, itCore } from "./it";
import { ja, jaCore } from "./ja";
import { ptBR, ptBRCore } from "./pt-BR";
import { ru, ruCore } from "./ru";

// The eight text tables by locale code.
export const tables: Record<Locale, Record<string, string>> = {
  en,
  de,
  es,
  fr,
  it,
  ja,
  "pt-BR": ptBR,
  ru,
};

// The same tables without the area files' texts.
export const coreTables: Record<Locale, Record<string, string>> = {
  en: enCore,
  de: deCore,
  es: esCore,
  fr: frCore,
  it: itCore,
  ja: jaCore,
  "pt-BR": ptBRCore,
  ru: ruCore,
};

export { areaTexts } from "./areas";
