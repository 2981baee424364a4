import type { Locale } from "../locales";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { it } from "./it";
import { ja } from "./ja";
import { ptBR } from "./pt-BR";
import { ru } from "./ru";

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
