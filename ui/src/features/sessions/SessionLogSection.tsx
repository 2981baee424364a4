// The session log section of the settings page: where the session logs lie, copying that path,
// opening the folder, and the upload of the last session for tester accounts (the roles of the
// account policy).

import { useCallback, useEffect, useState } from 'react';
import { Button } from '../../components/Button';
import { useI18n } from '../../i18n/runtime';
import { call } from '../../native';
import { errorText } from '../../native/useCommand';
import type { LogPaths } from '../../native/types';
import { userFacingError } from '../../i18n/nativeText';
import './sessions.css';

type Feedback = { kind: 'ok' | 'bad'; text: string } | null;
type Upload =
  { kind: 'idle' } | { kind: 'uploading' } | { kind: 'done'; count: number } | { kind: 'error'; text: string };

const shown = (failure: unknown) => userFacingError(errorText(failure));

export function SessionLogSection() {
  const { t, tn } = useI18n();
  const [paths, setPaths] = useState<LogPaths | null>(null);
  const [pathError, setPathError] = useState<string | null>(null);
  const [feedback, setFeedback] = useState<Feedback>(null);
  const [upload, setUpload] = useState<Upload>({ kind: 'idle' });
  const [roles, setRoles] = useState<string[] | null>(null);

  // The account policy's roles decide whether the upload is offered.
  useEffect(() => {
    let current = true;
    call('native_get_policy', {}).then(
      (policy) => current && setRoles(policy.roles),
      () => current && setRoles(null),
    );
    return () => {
      current = false;
    };
  }, []);

  const load = useCallback(() => {
    call('native_get_log_paths').then(
      (answer) => {
        setPaths(answer);
        setPathError(null);
      },
      (failure: unknown) => setPathError(shown(failure)),
    );
  }, []);
  useEffect(load, [load]);

  const copy = async () => {
    if (!paths) return;
    try {
      await navigator.clipboard.writeText(paths.sessionsRoot);
      setFeedback({ kind: 'ok', text: t('settings.copied') });
    } catch {
      setFeedback({ kind: 'bad', text: t('settings.copyFailed') });
    }
  };
  const open = async () => {
    try {
      await call('native_open_log_folder');
      setFeedback({ kind: 'ok', text: t('settings.opened') });
    } catch (failure) {
      setFeedback({ kind: 'bad', text: shown(failure) });
    }
  };
  const send = async () => {
    setUpload({ kind: 'uploading' });
    try {
      const count = await call('native_upload_last_session');
      setUpload({ kind: 'done', count });
      load();
    } catch (failure) {
      setUpload({ kind: 'error', text: shown(failure) });
    }
  };

  const tester = roles?.includes('tester') === true;
  return (
    <section className="session-logs" aria-label={t('settings.sessionLogs')}>
      <h3>{t('settings.sessionLogs')}</h3>
      {pathError ? (
        <p role="alert">{pathError}</p>
      ) : (
        <p className="log-path" title={paths?.sessionsRoot}>
          {paths ? paths.sessionsRoot : t('common.loading')}
        </p>
      )}
      <div className="row">
        <Button variant="secondary" size="sm" disabled={!paths} onClick={() => void copy()}>
          {t('settings.copyPath')}
        </Button>
        <Button variant="secondary" size="sm" disabled={!paths} onClick={() => void open()}>
          {t('settings.openFolder')}
        </Button>
      </div>
      {feedback && (
        <p className={`feedback ${feedback.kind}`} role="status">
          {feedback.text}
        </p>
      )}
      <h4>{t('settings.lastSession')}</h4>
      <p>{paths?.latestSessionDir ? t('settings.lastReady') : t('settings.lastNone')}</p>
      {tester ? (
        <Button
          variant="primary"
          size="sm"
          disabled={upload.kind === 'uploading' || !paths?.latestSessionDir}
          loading={upload.kind === 'uploading'}
          loadingLabel={t('settings.uploading')}
          onClick={() => void send()}
        >
          {upload.kind === 'uploading' ? t('settings.uploading') : t('settings.upload')}
        </Button>
      ) : (
        <p className="note">{t('settings.testerOnly')}</p>
      )}
      {upload.kind === 'done' && <p role="status">{tn('settings.uploaded', upload.count, { count: upload.count })}</p>}
      {upload.kind === 'error' && <p role="alert">{upload.text}</p>}
    </section>
  );
}
