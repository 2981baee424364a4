import type { AreaTexts } from "./area";

// Texts of runtime files and launcher updates.
const en = {} satisfies Record<string, string>;

export const runtime: AreaTexts<typeof en> = {
  en,
  de: {},
  es: {},
  fr: {},
  it: {},
  ja: {},
  "pt-BR": {},
  ru: {},
};
