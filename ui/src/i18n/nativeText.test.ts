import { afterEach, describe, expect, it } from 'vitest';
import { setLanguagePreference, textIn } from './runtime';
import {
  errorTextFor,
  isKnownNativeMessage,
  serverSwitchErrorText,
  translateNativeMessage,
  userFacingError,
} from './nativeText';

afterEach(() => setLanguagePreference('auto'));

const de = (key: Parameters<typeof textIn>[1], params?: Parameters<typeof textIn>[2]) => textIn('de', key, params);

describe('translateNativeMessage', () => {
  it.each([
    // An exact sentence once the brand words are in place.
    ["Can't reach the Velmora Games server right now.", () => de('native.auth.cantReachNetwork')],
    // Leading and trailing blanks do not hide a sentence.
    ['  Invalid runtime channel.  ', () => de('native.launch.invalidChannel')],
    // A sentence with a variable part keeps the part.
    ['The notices answered 503.', () => de('native.notices.answered', { status: '503' })],
    // A variable part that is itself a known sentence is translated in turn.
    [
      'The server could not be told the hub stopped: The realm host is offline.',
      () => de('error.realm.hubStoppedTold', { reason: de('native.launch.realmOffline') }),
    ],
    // The first ": " ends the first part; the rest is one part.
    ['Could not write the game files: disk: gone', () => de('native.gameInstall.writeFailed', { error: 'disk: gone' })],
    // Shared by an error key and a native key: the error key's text is shown.
    [
      'The official server is currently unavailable. Join or host a realm.',
      () => de('error.servers.officialUnavailable'),
    ],
    // Sentences that the native side writes in place, with their variable parts.
    [
      'Use only the scheme, host and optional port, like https://realm.example.net or https://realm.example.net:8443 (no path, query, fragment or user name).',
      () => de('native.servers.addressShape', { example: 'https://realm.example.net' }),
    ],
    [
      'A server called "Bea\'s PC" is already in your list. Choose another name.',
      () => de('native.servers.nameDuplicate', { name: "Bea's PC" }),
    ],
    ["Couldn't set your username.", () => de('native.auth.setUsername')],
    // A partial match is not translated: patterns hold the whole sentence.
    ['Prefix: The realm host is offline.', () => 'Prefix: The realm host is offline.'],
    ['A sentence no table knows.', () => 'A sentence no table knows.'],
    ['   ', () => '   '],
  ])('%j in German', (sentence, expected) => {
    setLanguagePreference('de');
    expect(translateNativeMessage(sentence)).toBe(expected());
  });

  // Sentences the native side builds from a template: each part lands in its place, an inner
  // sentence is translated in turn, and the runtime's own form wins over the extra files' form.
  it.each([
    ["Couldn't stage runtime update: disk full", () => de('native.updates.stageFailed', { error: 'disk full' })],
    [
      "Couldn't stage winmm.dll: disk full",
      () => de('native.updates.stageExtra', { name: 'winmm.dll', error: 'disk full' }),
    ],
    [
      "Couldn't back up winmm.dll: denied",
      () => de('native.updates.backupExtra', { name: 'winmm.dll', error: 'denied' }),
    ],
    ["Couldn't install runtime update: busy", () => de('native.updates.installFailed', { error: 'busy' })],
    ['Extra file winmm.dll size mismatch.', () => de('native.updates.extraSize', { name: 'winmm.dll' })],
    [
      "Couldn't request a game session. (server status 502)",
      () => de('native.auth.serverStatus', { fallback: de('native.launch.gameSession'), status: '502' }),
    ],
    ["Couldn't start Quellmark (CreateProcess error 2).", () => de('native.launch.startFailed', { code: '2' })],
    [
      'This server has not published a runtime release for the beta channel, so it cannot approve Play.',
      () => de('native.launch.noChannelRelease', { channel: 'beta' }),
    ],
    [
      "Couldn't enable VERBOSE_DIAG.flag: Permission denied",
      () => de('native.install.enableFile', { file: 'VERBOSE_DIAG.flag', error: 'Permission denied' }),
    ],
    ["Couldn't inspect file: No such file", () => de('native.verify.inspectFile', { error: 'No such file' })],
    ["Couldn't read file: No such file", () => de('native.verify.readFile', { error: 'No such file' })],
    ["Couldn't create the log folder: Read-only", () => de('native.launch.createLogFolder', { error: 'Read-only' })],
    ["Couldn't open the log folder.", () => de('native.launch.openLogFolder')],
  ])('built from parts: %j in German', (sentence, expected) => {
    setLanguagePreference('de');
    const shown = translateNativeMessage(sentence);
    expect(shown).toBe(expected());
    expect(shown).not.toBe(sentence);
  });

  it('English is shown unchanged, only trimmed, without a lookup', () => {
    setLanguagePreference('en');
    expect(translateNativeMessage("  Can't reach the Velmora Games server right now. ")).toBe(
      "Can't reach the Velmora Games server right now.",
    );
  });

  it('recognises known sentences in every language, English too', () => {
    setLanguagePreference('en');
    expect(isKnownNativeMessage(' The realm host is offline. ')).toBe(true);
    expect(isKnownNativeMessage('The realm host is offline')).toBe(false);
  });
});

describe('userFacingError', () => {
  it.each([
    ['', 'Something went wrong. Please try again.'],
    ['   ', 'Something went wrong. Please try again.'],
    ['-', 'Something went wrong. Please try again.'],
    ['(os error 5)', 'Something went wrong. Please try again.'],
    ['Runtime download returned 503', 'The update server is unavailable'],
    ['Runtime update server returned 404', 'The update server is unavailable'],
    ['CreateProcess error 193', 'an error'],
    ['error: the thing broke', 'the thing broke'],
    ['Warning - low disk', 'low disk'],
    ['fetch https://cdn.example.net/a.zip failed', 'fetch the update server failed'],
    ['fetch HTTPS://CDN.EXAMPLE.NET/A failed', 'fetch the update server failed'],
    ['dns error: no such host', 'a network error: no such host'],
    ['Connection refused by peer', 'a connection issue by peer'],
    ['connection reset, no route to host', 'a connection issue, a connection issue'],
    ['connect ETIMEDOUT 10.0.0.1:443', 'a connection timeout 10.0.0.1:443'],
    ['TLS handshake with peer failed', 'a secure connection issue'],
    ["Couldn't download runtime.zip: bad   data", "Couldn't update bad data"],
    ["Couldn't prepare the runtime files: disk full", "Couldn't update disk full"],
    // A sentence built from a template is a message of its own: kept whole, never rewritten.
    ["Couldn't stage winmm.dll: disk full", "Couldn't stage winmm.dll: disk full"],
    ['error sending request for url (x)', '(x)'],
    // A drive path is rewritten even inside a known sentence; the path takes its colon along.
    [
      "Couldn't read C:\\Games\\Q\\a.pak: Access is denied. (os error 5)",
      "Couldn't read a game file Access is denied.",
    ],
    // A lower-case drive letter is not a drive path to the cleaner.
    ['c:\\games is missing', 'c:\\games is missing'],
  ])('%j in English', (raw, shown) => {
    setLanguagePreference('en');
    expect(userFacingError(raw)).toBe(shown);
  });

  it('translates a known sentence as it is, and a cleaned one when it becomes known', () => {
    setLanguagePreference('de');
    expect(userFacingError('The realm host is offline.')).toBe(de('native.launch.realmOffline'));
    expect(userFacingError('error: The realm host is offline.')).toBe(de('native.launch.realmOffline'));
    expect(userFacingError(null)).toBe(de('error.genericRetry'));
  });
});

describe('per-screen failure lines', () => {
  it.each([
    ['The realm host is offline.', 400, () => de('native.launch.realmOffline')],
    [new Error('The realm host is offline.'), 400, () => de('native.launch.realmOffline')],
    // The cut text is what is looked up: a sentence cut short stays English.
    ['The realm host is offline.', 10, () => 'The realm'],
    [{ odd: true }, 400, () => de('error.genericRetry')],
    ['   ', 400, () => de('error.genericRetry')],
  ])('%j cut at %s', (failure, limit, expected) => {
    setLanguagePreference('de');
    expect(errorTextFor(failure, limit, 'error.genericRetry')).toBe(expected());
  });

  it('the server switcher cuts at 300 characters and falls back to its own text', () => {
    setLanguagePreference('en');
    expect(serverSwitchErrorText('x'.repeat(500))).toHaveLength(300);
    expect(serverSwitchErrorText(undefined)).toBe("Couldn't switch servers.");
  });
});
