import type { AreaTexts } from "./area";

// Texts of Play, the launch and the session history.
const en = {} satisfies Record<string, string>;

export const launch: AreaTexts<typeof en> = {
  en,
  de: {},
  es: {},
  fr: {},
  it: {},
  ja: {},
  "pt-BR": {},
  ru: {},
};
