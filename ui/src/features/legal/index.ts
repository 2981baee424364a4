export { LEGAL_DOCUMENTS, LEGAL_INFO, fillLegalDocument, loadLegalDocument, pickLegalSource } from './legalDocuments';
export type { LegalDocId } from './legalDocuments';
export { projectCredits } from './credits';
export {
  LegalDocumentDialog,
  LegalLinks,
  openExternalUrl,
  openLegalLink,
  useLegalDocumentDialog,
} from './LegalDocumentDialog';
export { parseLegalMarkdown, renderLegalDocument } from './markdown';
