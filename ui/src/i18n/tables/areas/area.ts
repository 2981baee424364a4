import type { Locale } from "../../locales";

// One screen area's texts in all eight languages. The English object fixes the keys; the other
// seven hold the same keys (Russian adds its few/many plural forms), which the tables test checks.
export type AreaTexts<English extends Record<string, string>> = { en: English } & Record<Exclude<Locale, "en">, Record<string, string>>;
