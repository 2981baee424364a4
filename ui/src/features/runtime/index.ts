// Runtime files and launcher updates: the update toast with its checks, and the runtime section of
// the library page.
export { LauncherUpdates, UPDATE_CHECK_MS, UPDATE_CHECK_TIMEOUT_MS } from './LauncherUpdates';
export { UpdateToast, HOLD_POLL_MS } from './UpdateToast';
export { shellUpdater, type LauncherUpdate, type LauncherUpdater } from './launcherUpdater';
export {
  RuntimeSection,
  type RuntimeInstallView,
  type RuntimePolicy,
  type RuntimeSectionProps,
} from './RuntimeSection';
