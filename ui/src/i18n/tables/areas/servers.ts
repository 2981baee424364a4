import type { AreaTexts } from "./area";

// Texts of the servers screens, realms and notices.
const en = {} satisfies Record<string, string>;

export const servers: AreaTexts<typeof en> = {
  en,
  de: {},
  es: {},
  fr: {},
  it: {},
  ja: {},
  "pt-BR": {},
  ru: {},
};
