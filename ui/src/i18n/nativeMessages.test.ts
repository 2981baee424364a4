// @vitest-environment node
// The sentences of the native side and the `native.*` texts are one vocabulary: every sentence
// constant of src/ is the English text of a key, and every `native.*` key's words stand in src/.
// The sentence list is read from the C++ sources by tools/native_messages.py while this test runs.

import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { brand } from './locales';
import { englishTable } from './tables';

interface Extracted {
  constants: { name: string; file: string; text: string }[];
  literals: string[];
  sentences: { text: string; files: string[] }[];
  templates: { name: string; file: string; text: string }[];
  composed: { text: string; files: string[] }[];
}

const repo = new URL('../../../', import.meta.url).pathname;
const extracted = JSON.parse(
  execFileSync('python3', ['tools/native_messages.py', '--src', 'src'], {
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
    cwd: repo,
  }),
) as Extracted;

const BRAND: Record<string, string> = {
  network: brand.networkName,
  game: brand.gameName,
  short: brand.shortName,
  realmLabel: brand.realmLabel,
};
const english = (text: string) => text.replace(/\{(\w+)\}/g, (whole, name: string) => BRAND[name] ?? whole);
const messageKeys = Object.keys(englishTable).filter((key) => key.startsWith('native.') || key.startsWith('error.'));
const nativeKeys = messageKeys.filter((key) => key.startsWith('native.'));

// Sentences whose senders are not built yet: their keys stand in the tables, their native
// sentences arrive with the code that sends them. Each line names the missing sender.
const NOT_BUILT_YET = new Set<string>([]);
// Sentences of src/ that never reach the UI: the page the sign-in listener shows in the browser
// after a Google sign-in, in the browser's own language.
const BROWSER_PAGE = new Set<string>([
  'All set!',
  'C’est fait !',
  'You can close this tab and go back to the launcher.',
  'Du kannst diesen Tab schließen und zum Launcher zurückkehren.',
  'Puedes cerrar esta pestaña y volver al launcher.',
  'Tu peux fermer cet onglet et revenir au launcher.',
  'Puoi chiudere questa scheda e tornare al launcher.',
  'Você pode fechar esta aba e voltar ao launcher.',
]);
// Texts assembled from parts in src/ that never reach the player as a message: log lines, protocol
// and header lines, the shell's own refusals to the page's script, and pieces of a larger text.
const NOT_MESSAGES = new Set<string>([
  'Bearer {part}',
  'Cannot open "{part}".',
  'Cannot reveal "{part}": it does not exist.',
  'Command {part} failed: {part}',
  'Credential Manager: {part}',
  'Command {part} not allowed by ACL',
  'Command {part} not found',
  'CreateProcess failed (error {part})',
  'ICE_SIGNAL_FAILED kind={part}',
  'ICE_SIGNAL_REFUSED kind={part} status={part}',
  'Not allowed to open url {part}',
  'Quellmark Launcher cannot start: {part}.',
  'Secret Service: {part}',
  'TRANSPORT_CONFIG_READY stunUrls={part} turnUrls={part} turnCredential={part} peers={part}',
  'The call has no command name: {part}',
  "The call's payload kind could not be read: {part}",
  'Unknown updater operation {part}.',
  '{part} (Credential Manager: {part}; encrypted fallback: {part})',
  '{part} h {part} min',
  '{part} hostOnline={part} serving={part} hubReady={part}',
  '{part} is not available in this build.',
  '{part} min',
  '{part} s',
  '{part} {part} {part}',
  '{part}: no realm presence yet (the game login binds it)',
  '{part}: {part}',
  '{part}; elapsed={part}ms',
]);
// Texts the UI sends to the native side, never the other way round.
const UI_TO_NATIVE = new Set<string>(['native.install.pickFolderTitle']);

// The fixed words of a key's English text, split at its variable parts.
function fixedPieces(key: string): string[] {
  return english(englishTable[key])
    .split(/\{\w+\}/)
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0);
}

const sentInSource = (key: string) =>
  fixedPieces(key).every((piece) => extracted.literals.some((literal) => literal.includes(piece)));

// A key's English text as an anchored pattern: each variable part takes any text.
function shapeOf(key: string): RegExp {
  const source = english(englishTable[key])
    .split(/(\{\w+\})/)
    .map((piece, i) => (i % 2 === 1 ? '[\\s\\S]+?' : piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
    .join('');
  return new RegExp(`^${source}$`);
}

describe('native sentences and their keys', () => {
  it('finds the sentence constants of the native side', () => {
    // A broken extractor must not pass silently: the sign-in and server sentences are always there.
    expect(extracted.constants.length).toBeGreaterThan(50);
    expect(extracted.constants.map((c) => c.name)).toContain('kSessionChanged');
  });

  it('every sentence constant is the English text of a message key', () => {
    const shapes = messageKeys.map(shapeOf);
    const unkeyed = extracted.constants
      .filter((constant) => !shapes.some((shape) => shape.test(constant.text)))
      .map((constant) => `${constant.file} ${constant.name}: "${constant.text}" has no native.* or error.* key`);
    expect(unkeyed).toEqual([]);
  });

  it('every sentence written in place in src/ is the English text of a message key', () => {
    const shapes = messageKeys.map(shapeOf);
    const unkeyed = extracted.sentences
      .filter((sentence) => !BROWSER_PAGE.has(sentence.text) && !shapes.some((shape) => shape.test(sentence.text)))
      .map((sentence) => `${sentence.files.join(', ')}: "${sentence.text}" has no native.* or error.* key`);
    expect(unkeyed).toEqual([]);
  });

  it('every sentence template of src/ is the English text of one message key, placeholders and all', () => {
    // A template reaches the UI filled; its key must have the same words and the same placeholder
    // names, so the UI finds the key by its shape and shows each part in its place.
    const texts = new Set(messageKeys.map((key) => englishTable[key]));
    const unkeyed = extracted.templates
      .filter((template) => !texts.has(template.text))
      .map((template) => `${template.file} ${template.name}: "${template.text}" is the text of no message key`);
    expect(extracted.templates.map((template) => template.name)).toContain('kCreateLogFolderFailed');
    expect(unkeyed).toEqual([]);
  });

  it('every sentence assembled from parts in src/ has a message key of its shape', () => {
    const shapes = messageKeys.map(shapeOf);
    expect(extracted.composed.length).toBeGreaterThan(0);
    const unkeyed = extracted.composed
      .filter((sentence) => !NOT_MESSAGES.has(sentence.text) && !shapes.some((shape) => shape.test(sentence.text)))
      .map((sentence) => `${sentence.files.join(', ')}: "${sentence.text}" has no native.* or error.* key`);
    expect(unkeyed).toEqual([]);
  });

  it('the list of texts that are not messages holds only texts still assembled in src/', () => {
    const inSource = new Set(extracted.composed.map((sentence) => sentence.text));
    expect([...NOT_MESSAGES].filter((text) => !inSource.has(text))).toEqual([]);
  });

  it('the browser page list holds only sentences that are still in src/', () => {
    const inSource = new Set(extracted.sentences.map((sentence) => sentence.text));
    expect([...BROWSER_PAGE].filter((text) => !inSource.has(text))).toEqual([]);
  });

  it('every native.* key has its sentence in the native side', () => {
    const constants = new Set(extracted.constants.map((c) => c.text));
    const unsent = nativeKeys
      .filter((key) => !NOT_BUILT_YET.has(key) && !UI_TO_NATIVE.has(key))
      .filter((key) => !constants.has(english(englishTable[key])) && !sentInSource(key))
      .map((key) => `${key}: "${englishTable[key]}" is sent by no code in src/`);
    expect(unsent).toEqual([]);
  });

  it('the list of sentences not built yet holds only keys that still have no sender', () => {
    const stale = [...NOT_BUILT_YET]
      .filter((key) => !(key in englishTable) || sentInSource(key))
      .map((key) => `${key} is sent now or gone: drop it from NOT_BUILT_YET`);
    expect(stale).toEqual([]);
  });
});
