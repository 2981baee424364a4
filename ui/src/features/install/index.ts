// Game installation: the install job followed through its events, its progress view, the install
// panel and the game repair section.
export { GameInstallPanel, type GameInstallPanelProps } from './GameInstallPanel';
export { GameRepairSection } from './GameRepairSection';
export { InstallProgressView } from './InstallProgressView';
export { formatBytes, formatTimeLeft } from './format';
export { isActiveJob, useInstallJob, resetInstallJobCache, INSTALL_PROGRESS_EVENT } from './useInstallJob';
