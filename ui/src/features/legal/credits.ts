// Who the launcher credits, and where its source and licence are published. Shown as written in
// every language; the legal documents take basedOn as their attribution.
export const projectCredits = {
  basedOn:
    'The Quellmark Launcher is derived from the open-source launcher of the Corvel Halvor project, which began with the Quellmark 1.14 game builds, by the Corvel Halvor developers.',
  modified: '',
  notices: [
    'Quellmark is a trademark of its respective owner. This launcher is not affiliated with or endorsed by the owner of Quellmark.',
    'Velmora Games is a community project run by volunteers.',
  ],
  upstreamSourceUrl: 'https://github.com/corvel-halvor/launcher',
  noticeUrl: 'https://github.com/corvel-halvor/launcher/blob/main/NOTICE.md',
  licenseUrl: 'https://www.gnu.org/licenses/agpl-3.0.html',
} as const;
