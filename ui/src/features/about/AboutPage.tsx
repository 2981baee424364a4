// The About page: what the launcher is, its version and the build the selected server accepts,
// the source and licence links, the licence texts, and the two legal documents.

import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { BrandMark } from '../../components/BrandMark';
import { IconExternal, IconLink, IconShieldCheck } from '../../components/icons';
import { SubPage, revealStyle } from '../../components/SubPage';
import { gameTitle } from '../../i18n/locales';
import { useI18n } from '../../i18n/runtime';
import { appVersion } from '../../native';
import { LEGAL_INFO, openLegalLink, projectCredits, useLegalDocumentDialog } from '../legal';
import { gameVersionForChangelist, useServiceHealth } from '../serviceHealth';
import './about.css';

// Every outside link of the page opens in the system's browser, never in the web view.
function openExternalLink(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  openLegalLink(event.currentTarget.href);
}

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" onClick={openExternalLink}>
      {children}
    </a>
  );
}

export function serverBuildName(changelist: number): string {
  return gameVersionForChangelist(changelist) ?? `CL ${changelist}`;
}

export function AboutPage() {
  const { t, tRich, locale } = useI18n();
  const { supportedChangelist } = useServiceHealth();
  const [version, setVersion] = useState('');
  const legal = useLegalDocumentDialog();

  useEffect(() => {
    let mounted = true;
    appVersion().then(
      (answer) => {
        if (mounted && typeof answer === 'string') setVersion(answer);
      },
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, []);

  const links = [
    {
      label: t('about.link.upstream'),
      sub: t('about.link.upstreamSub'),
      Icon: IconLink,
      href: projectCredits.upstreamSourceUrl,
    },
    {
      label: t('about.link.license'),
      sub: t('about.link.licenseSub'),
      Icon: IconShieldCheck,
      href: projectCredits.licenseUrl,
    },
  ];
  const documents = [
    { id: 'terms' as const, label: t('about.legal.terms'), version: LEGAL_INFO.termsVersion },
    { id: 'privacy' as const, label: t('about.legal.privacy'), version: LEGAL_INFO.privacyVersion },
  ];
  const paragraphs = [t('about.modifiedNotice'), t('about.disclaimer')].filter((text) => text);

  return (
    <SubPage eyebrow={t('about.eyebrow')} title={t('about.title')} desc={t('about.desc')}>
      <section className="glass card section about-hero glow reveal" style={revealStyle(1)}>
        <div className="about-mark">
          <BrandMark size={56} title={null} />
        </div>
        <div className="about-hero-text">
          <h2 className="about-game">{gameTitle(locale)}</h2>
          <p>{t('about.description')}</p>
          <p className="about-chips">
            <span className="chip accent">
              {version ? t('about.chip.launcherVersion', { version }) : t('about.chip.launcher')}
            </span>
            {supportedChangelist !== null && (
              <span className="chip">
                {t('about.chip.serverBuild', { build: serverBuildName(supportedChangelist) })}
              </span>
            )}
          </p>
        </div>
      </section>

      <section className="glass card reveal" style={revealStyle(2)} aria-label={t('about.links')}>
        <ul className="about-rows">
          {links.map(({ label, sub, Icon, href }) => (
            <li key={href}>
              <ExternalLink href={href}>
                <Icon />
                <span className="about-row-text">
                  <strong>{label}</strong>
                  <small>{sub}</small>
                </span>
                <IconExternal />
              </ExternalLink>
            </li>
          ))}
        </ul>
      </section>

      <section className="glass card reveal" style={revealStyle(3)} aria-label={t('about.checkBuild')} />

      <section
        className="glass card section about-licence reveal"
        style={revealStyle(4)}
        aria-label={t('about.licenceAndDisclaimer')}
      >
        {t('about.licence') && <p>{t('about.licence')}</p>}
        {projectCredits.notices.map((line) => (
          <p key={line}>{line}</p>
        ))}
        <p>
          {projectCredits.basedOn}{' '}
          {tRich('about.seeNotice', { link: <ExternalLink href={projectCredits.noticeUrl}>NOTICE.md</ExternalLink> })}
        </p>
        {paragraphs.map((text) => (
          <p key={text}>{text}</p>
        ))}
      </section>

      <section className="glass card reveal" style={revealStyle(5)} aria-label={t('about.termsAndPrivacy')}>
        <ul className="about-rows">
          {documents.map((doc) => (
            <li key={doc.id}>
              <button type="button" onClick={() => legal.open(doc.id)}>
                <IconShieldCheck />
                <span className="about-row-text">
                  <strong>{doc.label}</strong>
                  <small>{t('about.legal.version', { version: doc.version })}</small>
                </span>
              </button>
            </li>
          ))}
        </ul>
      </section>
      {legal.dialog}
    </SubPage>
  );
}
