import { install } from "./install";
import { launch } from "./launch";
import { providers } from "./providers";
import { runtime } from "./runtime";
import { servers } from "./servers";

// The area files by name; each key stands in one of them or in the core table, never in two.
export const areaTexts = { servers, install, launch, runtime, providers };
