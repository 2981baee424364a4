// Checks for a launcher update when first shown and then every 30 minutes, and shows the toast
// while one is held. A check that finds nothing, or fails, keeps what was held before.

import { useEffect, useState } from 'react';
import { shellUpdater, type LauncherUpdate, type LauncherUpdater } from './launcherUpdater';
import { UpdateToast } from './UpdateToast';

export const UPDATE_CHECK_MS = 1_800_000;
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

export function LauncherUpdates({ updater = shellUpdater }: { updater?: LauncherUpdater }) {
  const [update, setUpdate] = useState<LauncherUpdate | null>(null);
  useEffect(() => {
    let live = true;
    const check = () => {
      updater.check(UPDATE_CHECK_TIMEOUT_MS).then(
        (found) => {
          if (live && found) setUpdate(found);
        },
        () => {},
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [updater]);
  return update ? <UpdateToast key={update.version} update={update} updater={updater} /> : null;
}
