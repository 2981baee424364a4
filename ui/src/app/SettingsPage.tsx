// The settings page: the Interface card (language, size, sidebar, motion), then the panels that
// other features register.

import type { CSSProperties, ComponentType, ReactNode } from 'react';
import { localeNames, pickLocale, supportedLocales, browserLanguages } from '../i18n/locales';
import { setLanguagePreference, useI18n } from '../i18n/runtime';
import { Select } from '../components/Select';
import { SubPage, revealStyle } from '../components/SubPage';
import { SessionLogSection } from '../features/sessions';
import { CoopConnectionCard } from '../features/coop';
import { IconGlobe, IconResize, IconSidebar, IconSparkles } from '../components/icons';
import { setUiPreferences, useUiPreferences, type SidebarPreference, type UiScale } from '../prefs/uiPreferences';

// Panels registered at build time, shown after the Interface card and before the logs card.
export const settingsPanels: ComponentType<{ style: CSSProperties }>[] = [CoopConnectionCard];

function Row({
  icon,
  title,
  titleId,
  desc,
  children,
}: {
  icon: ReactNode;
  title: string;
  titleId?: string;
  desc: string;
  children: ReactNode;
}) {
  return (
    <div className="section section-row">
      <div className="section-head">
        <span className="section-icon">{icon}</span>
        <div className="min-w-0">
          <h3 className="section-title" id={titleId}>
            {title}
          </h3>
          <p className="section-desc">{desc}</p>
        </div>
      </div>
      <div className="section-actions">{children}</div>
    </div>
  );
}

function Segmented<T extends string | number>({
  label,
  choices,
  value,
  onChoose,
}: {
  label: string;
  choices: readonly { value: T; label: string }[];
  value: T;
  onChoose: (value: T) => void;
}) {
  const index = Math.max(
    0,
    choices.findIndex((choice) => choice.value === value),
  );
  return (
    <div
      className="segmented"
      role="group"
      aria-label={label}
      style={{ '--count': choices.length, '--index': index } as CSSProperties}
    >
      <span className="segmented-thumb" aria-hidden="true" />
      {choices.map((choice) => (
        <button
          key={String(choice.value)}
          type="button"
          aria-pressed={choice.value === value}
          onClick={() => onChoose(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

export function SettingsPage() {
  const { t, preference } = useI18n();
  const prefs = useUiPreferences();
  const languageOptions = [
    { value: 'auto', label: t('settings.languageAuto', { language: localeNames[pickLocale(browserLanguages())] }) },
    ...supportedLocales.map((code) => ({ value: code, label: localeNames[code] })),
  ];
  const sizes: { value: UiScale; label: string }[] = [
    { value: 0.85, label: t('settings.size.small') },
    { value: 0.92, label: t('settings.size.medium') },
    { value: 1, label: t('settings.size.large') },
  ];
  const sidebars: { value: SidebarPreference; label: string }[] = [
    { value: 'auto', label: t('settings.sidebar.auto') },
    { value: 'expanded', label: t('settings.sidebar.expanded') },
    { value: 'compact', label: t('settings.sidebar.compact') },
  ];
  const reduced = prefs.motion === 'reduced';

  return (
    <SubPage eyebrow={t('settings.eyebrow')} title={t('settings.title')} desc={t('settings.desc')}>
      <section className="glass card reveal" style={revealStyle(1)} aria-label={t('settings.interface')}>
        <Row
          icon={<IconGlobe />}
          title={t('settings.language')}
          titleId="settings-language-label"
          desc={t('settings.languageDesc')}
        >
          <Select
            id="settings-language"
            labelledBy="settings-language-label"
            className="language-dropdown"
            value={preference}
            options={languageOptions}
            onChange={setLanguagePreference}
          />
        </Row>
        <Row icon={<IconResize />} title={t('settings.size')} desc={t('settings.sizeDesc')}>
          <Segmented
            label={t('settings.size')}
            choices={sizes}
            value={prefs.scale}
            onChoose={(scale) => setUiPreferences({ scale })}
          />
        </Row>
        <Row icon={<IconSidebar />} title={t('settings.sidebar')} desc={t('settings.sidebarDesc')}>
          <Segmented
            label={t('settings.sidebar')}
            choices={sidebars}
            value={prefs.sidebar}
            onChoose={(sidebar) => setUiPreferences({ sidebar })}
          />
        </Row>
        <Row icon={<IconSparkles />} title={t('settings.motion')} desc={t('settings.motionDesc')}>
          <button
            type="button"
            className="switch"
            role="switch"
            aria-checked={reduced}
            aria-label={t('settings.motion')}
            onClick={() => setUiPreferences({ motion: reduced ? 'full' : 'reduced' })}
          />
        </Row>
      </section>
      {settingsPanels.map((Panel, index) => (
        <Panel key={index} style={revealStyle(2 + index)} />
      ))}
      <section
        className="glass card settings-logs reveal"
        style={revealStyle(2 + settingsPanels.length)}
        aria-label={t('settings.logs')}
      >
        <h2>{t('settings.logs')}</h2>
        <SessionLogSection />
      </section>
    </SubPage>
  );
}
