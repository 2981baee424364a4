// A legal document in the reader's language, with the English original one click away; the
// hook that lets any screen open one, and the pair of links that does so.

import { useState } from 'react';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { localeNames } from '../../i18n/locales';
import { useI18n } from '../../i18n/runtime';
import { openUrl } from '../../native';
import { LEGAL_TITLE_KEYS, loadLegalDocument, pickLegalSource, type LegalDocId } from './legalDocuments';
import { renderLegalDocument } from './markdown';
import './legal.css';

// Opens an address with the system's handler; if the shell cannot, in a new window.
export async function openExternalUrl(url: string): Promise<void> {
  await openUrl(url);
}

export function openLegalLink(url: string): void {
  openExternalUrl(url).catch(() => {
    window.open(url, '_blank', 'noopener');
  });
}

export function LegalDocumentDialog({ docId, onClose }: { docId: LegalDocId; onClose: () => void }) {
  const { locale, t } = useI18n();
  const [showingOriginal, setShowingOriginal] = useState(false);
  const shown = loadLegalDocument(docId, showingOriginal ? 'en' : locale);
  const translated = locale !== 'en' && pickLegalSource(docId, locale).locale === locale;
  const title = t(LEGAL_TITLE_KEYS[docId]);
  return (
    <Dialog
      title={title}
      onClose={onClose}
      footer={
        <div className="modal-actions">
          <Button variant="primary" onClick={onClose}>
            {t('common.close')}
          </Button>
        </div>
      }
    >
      {locale !== 'en' && !translated && <p className="modal-lead">{t('about.legal.englishOnly')}</p>}
      {translated && (
        <p className="modal-lead">
          {showingOriginal && `${t('about.legal.originalNote')} `}
          <button type="button" className="link" onClick={() => setShowingOriginal((v) => !v)}>
            {showingOriginal
              ? t('about.legal.showTranslation', { language: localeNames[locale] })
              : t('about.legal.showOriginal')}
          </button>
        </p>
      )}
      <div className="legal-doc" role="region" aria-label={title} tabIndex={0} lang={shown.locale}>
        {renderLegalDocument(shown.text, openLegalLink)}
      </div>
    </Dialog>
  );
}

export function useLegalDocumentDialog() {
  const [docId, setDocId] = useState<LegalDocId | null>(null);
  return {
    open: (id: LegalDocId) => setDocId(id),
    dialog: docId ? <LegalDocumentDialog key={docId} docId={docId} onClose={() => setDocId(null)} /> : null,
  };
}

export function LegalLinks({
  onOpen,
  className = 'legal-links',
}: {
  onOpen: (id: LegalDocId) => void;
  className?: string;
}) {
  const { t } = useI18n();
  return (
    <p className={className}>
      <button type="button" className="link" onClick={() => onOpen('terms')}>
        {t('about.legal.terms')}
      </button>
      <span aria-hidden="true">·</span>
      <button type="button" className="link" onClick={() => onOpen('privacy')}>
        {t('about.legal.privacy')}
      </button>
    </p>
  );
}
