// The inline icon set: outline, filled, brand-colour and window-control families.

import type { ReactNode, SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement>;

export function Icon({ children, ...props }: IconProps & { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...props}
    >
      {children}
    </svg>
  );
}

function Filled({ children, ...props }: IconProps & { children: ReactNode }) {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" {...props}>
      {children}
    </svg>
  );
}

function WindowGlyph({ children, ...props }: IconProps & { children: ReactNode }) {
  return (
    <svg viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.25} aria-hidden="true" {...props}>
      {children}
    </svg>
  );
}

const dot = (x: number, y: number) => <path d={`M${x} ${y}h0`} strokeWidth={2.4} />;

export const IconHome = (p: IconProps) => (
  <Icon {...p}>
    <path d="M3.5 10.5 12 3.8l8.5 6.7" />
    <path d="M5.5 9v10.2h13V9" />
    <path d="M10 19.2v-5.4h4v5.4" />
  </Icon>
);
export const IconLibrary = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4 4.5h3.2v15H4zM8.8 4.5H12v15H8.8z" />
    <path d="m14 6.2 3-.8 3.6 13.4-3 .8z" />
    <path d="M3 19.5h18" />
  </Icon>
);
export const IconUser = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="8.2" r="3.7" />
    <path d="M4.8 20c.9-3.7 3.7-5.6 7.2-5.6s6.3 1.9 7.2 5.6" />
  </Icon>
);
export const IconSettings = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7" />
    <circle cx="12" cy="12" r="6.6" />
  </Icon>
);
export const IconServers = (p: IconProps) => (
  <Icon {...p}>
    <rect x="3.5" y="4" width="17" height="6.5" rx="1.8" />
    <rect x="3.5" y="13.5" width="17" height="6.5" rx="1.8" />
    {dot(7.2, 7.25)}
    {dot(7.2, 16.75)}
    <path d="M11 7.25h6M11 16.75h6" />
  </Icon>
);
export const IconInfo = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="8.6" />
    <path d="M12 11v5.6" />
    {dot(12, 7.8)}
  </Icon>
);
export const IconInfoNotice = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="8.6" />
    <path d="M12 11.4v4.4" />
    {dot(12, 8.2)}
  </Icon>
);
export const IconCastle = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4 20.5V11h3v2h2.2v-2h2.3v-1H13v1h2.2v2H17v-2h3v9.5z" />
    <path d="M10 20.5v-3.4a2 2 0 0 1 4 0v3.4" />
    <path d="M12 10V3.5l4 1.4-4 1.4" />
  </Icon>
);
export const IconPlay = (p: IconProps) => (
  <Filled {...p}>
    <path d="M7.5 4.9c0-1 1.1-1.6 1.9-1.1l10.4 6.9c.8.5.8 1.7 0 2.2L9.4 19.8c-.8.5-1.9-.1-1.9-1.1z" />
  </Filled>
);
export const IconCheck = (p: IconProps) => (
  <Icon {...p}>
    <path d="m4.8 12.6 4.5 4.4 9.9-10" />
  </Icon>
);
export const IconLayers = (p: IconProps) => (
  <Icon {...p}>
    <path d="m12 3.5 8.5 4.6-8.5 4.6-8.5-4.6z" />
    <path d="m3.5 12 8.5 4.6 8.5-4.6" />
    <path d="m3.5 15.9 8.5 4.6 8.5-4.6" />
  </Icon>
);
export const IconHexagon = (p: IconProps) => (
  <Icon {...p}>
    <path d="m12 2.8 8 4.6v9.2l-8 4.6-8-4.6V7.4z" />
    <path d="m12 8.2 3.3 1.9v3.8L12 15.8l-3.3-1.9v-3.8z" />
  </Icon>
);
export const IconChevronRight = (p: IconProps) => (
  <Icon {...p}>
    <path d="m9.5 5.5 6.5 6.5-6.5 6.5" />
  </Icon>
);
export const IconChevronLeft = (p: IconProps) => (
  <Icon {...p}>
    <path d="M14.5 5.5 8 12l6.5 6.5" />
  </Icon>
);
export const IconChevronDown = (p: IconProps) => (
  <Icon {...p}>
    <path d="m5.5 9.5 6.5 6.5 6.5-6.5" />
  </Icon>
);
export const IconRefresh = (p: IconProps) => (
  <Icon {...p}>
    <path d="M19.5 8.5A8 8 0 0 0 5 7.2M4.5 15.5a8 8 0 0 0 14.5 1.3" />
    <path d="M19.8 3.8v4.9h-4.9M4.2 20.2v-4.9h4.9" />
  </Icon>
);
export const IconFolder = (p: IconProps) => (
  <Icon {...p}>
    <path d="M3.5 6.5a2 2 0 0 1 2-2h4l2 2.2h7a2 2 0 0 1 2 2v8.8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" />
  </Icon>
);
export const IconCopy = (p: IconProps) => (
  <Icon {...p}>
    <rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2" />
    <path d="M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5" />
  </Icon>
);
export const IconUpload = (p: IconProps) => (
  <Icon {...p}>
    <path d="M12 15V4.5M7.5 9 12 4.5 16.5 9" />
    <path d="M4 14.5v3.5a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3.5" />
  </Icon>
);
export const IconShieldCheck = (p: IconProps) => (
  <Icon {...p}>
    <path d="M12 3.2 19 6v5.6c0 4.4-3 7.8-7 9.2-4-1.4-7-4.8-7-9.2V6z" />
    <path d="m8.8 12 2.3 2.3 4.2-4.5" />
  </Icon>
);
export const IconHistory = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4.4 12a7.6 7.6 0 1 0 2.2-5.4" />
    <path d="M4.2 3.8v3.6h3.6" />
    <path d="M12 8v4.3l2.9 1.8" />
  </Icon>
);
export const IconLink = (p: IconProps) => (
  <Icon {...p}>
    <path d="M10.2 13.8a3.9 3.9 0 0 0 5.5 0l3-3a3.9 3.9 0 0 0-5.5-5.5l-1.2 1.2" />
    <path d="M13.8 10.2a3.9 3.9 0 0 0-5.5 0l-3 3a3.9 3.9 0 0 0 5.5 5.5l1.2-1.2" />
  </Icon>
);
export const IconExternal = (p: IconProps) => (
  <Icon {...p}>
    <path d="M13.5 4.5h6v6M19.5 4.5 11 13" />
    <path d="M17.5 13.5v4a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2h4" />
  </Icon>
);
export const IconSignOut = (p: IconProps) => (
  <Icon {...p}>
    <path d="M13.5 4.5H18a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2h-4.5" />
    <path d="M14 12H4.2M7.8 8.2 4 12l3.8 3.8" />
  </Icon>
);
export const IconResize = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4 8.5V4h4.5M15.5 4H20v4.5M20 15.5V20h-4.5M8.5 20H4v-4.5" />
    <path d="M12 9v6M9 12h6" />
  </Icon>
);
export const IconGlobe = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="8.6" />
    <path d="M3.6 12h16.8M12 3.4c2.3 2.4 3.4 5.3 3.4 8.6s-1.1 6.2-3.4 8.6c-2.3-2.4-3.4-5.3-3.4-8.6S9.7 5.8 12 3.4z" />
  </Icon>
);
export const IconSidebar = (p: IconProps) => (
  <Icon {...p}>
    <rect x="3.5" y="4.5" width="17" height="15" rx="2.2" />
    <path d="M9.5 4.5v15M5.8 8.5h1.4M5.8 11.5h1.4" />
  </Icon>
);
export const IconSparkles = (p: IconProps) => (
  <Icon {...p}>
    <path d="M10 3.5 11.7 8.3 16.5 10l-4.8 1.7L10 16.5l-1.7-4.8L3.5 10l4.8-1.7z" />
    <path d="m17.5 14 .8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z" />
  </Icon>
);
export const IconWarning = (p: IconProps) => (
  <Icon {...p}>
    <path d="M10.3 4.3a2 2 0 0 1 3.4 0l7.1 12.4a2 2 0 0 1-1.7 3H4.9a2 2 0 0 1-1.7-3z" />
    <path d="M12 9.3v4.4" />
    {dot(12, 16.6)}
  </Icon>
);
export const IconNetwork = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="5.5" r="2.3" />
    <circle cx="5.5" cy="18" r="2.3" />
    <circle cx="18.5" cy="18" r="2.3" />
    <path d="m10.9 7.5-4.3 8.4M13.1 7.5l4.3 8.4M7.8 18h8.4" />
  </Icon>
);
export const IconDiscord = (p: IconProps) => (
  <Filled {...p}>
    <path d="M19.3 5.3A16.6 16.6 0 0 0 15.2 4l-.5 1a15.4 15.4 0 0 0-5.4 0L8.8 4a16.5 16.5 0 0 0-4.1 1.3C2.1 9.2 1.4 13 1.7 16.7a16.7 16.7 0 0 0 5 2.6l1.1-1.7a10.8 10.8 0 0 1-1.7-.8l.4-.3a11.9 11.9 0 0 0 11 0l.4.3-1.7.8 1.1 1.7a16.6 16.6 0 0 0 5-2.6c.4-4.3-.7-8-3-11.4zM8.7 14.5c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2zm6.6 0c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2z" />
  </Filled>
);
export const IconGoogle = (p: IconProps) => (
  <svg viewBox="0 0 48 48" aria-hidden="true" {...p}>
    <path
      fill="#EA4335"
      d="M24 9.5c3.5 0 6.6 1.2 9 3.5l6.7-6.7C35.6 2.4 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.8 6C12.4 13.7 17.7 9.5 24 9.5z"
    />
    <path
      fill="#4285F4"
      d="M46.1 24.6c0-1.6-.1-3.1-.4-4.6H24v9h12.4c-.5 2.9-2.2 5.4-4.7 7l7.6 5.9c4.4-4.1 6.8-10.1 6.8-17.3z"
    />
    <path
      fill="#FBBC05"
      d="M10.5 28.7A14.5 14.5 0 0 1 9.5 24c0-1.6.3-3.2.8-4.7l-7.8-6A24 24 0 0 0 0 24c0 3.9.9 7.5 2.6 10.7z"
    />
    <path
      fill="#34A853"
      d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.6-5.9c-2.1 1.4-4.9 2.3-8.3 2.3-6.3 0-11.6-4.2-13.5-9.9l-7.9 6.1C6.5 42.6 14.6 48 24 48z"
    />
  </svg>
);
export const IconMinimize = (p: IconProps) => (
  <WindowGlyph {...p}>
    <path d="M3 8.5h10" />
  </WindowGlyph>
);
export const IconMaximize = (p: IconProps) => (
  <WindowGlyph {...p}>
    <rect x="3.5" y="3.5" width="9" height="9" rx="0.6" />
  </WindowGlyph>
);
export const IconRestore = (p: IconProps) => (
  <WindowGlyph {...p}>
    <rect x="3" y="5.5" width="7.5" height="7.5" rx="0.6" />
    <path d="M5.5 5.5V3.6c0-.3.3-.6.6-.6h6.3c.3 0 .6.3.6.6v6.3c0 .3-.3.6-.6.6h-1.9" />
  </WindowGlyph>
);
export const IconClose = (p: IconProps) => (
  <WindowGlyph {...p}>
    <path d="m3.5 3.5 9 9M12.5 3.5l-9 9" />
  </WindowGlyph>
);
