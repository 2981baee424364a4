import type { AreaTexts } from "./area";

// Texts of Google and Discord sign-in and linking.
const en = {} satisfies Record<string, string>;

export const providers: AreaTexts<typeof en> = {
  en,
  de: {},
  es: {},
  fr: {},
  it: {},
  ja: {},
  "pt-BR": {},
  ru: {},
};
