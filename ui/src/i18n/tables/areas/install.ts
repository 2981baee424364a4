import type { AreaTexts } from "./area";

// Texts of the install screens.
const en = {} satisfies Record<string, string>;

export const install: AreaTexts<typeof en> = {
  en,
  de: {},
  es: {},
  fr: {},
  it: {},
  ja: {},
  "pt-BR": {},
  ru: {},
};
