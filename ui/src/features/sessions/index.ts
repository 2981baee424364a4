// Launch sessions on screen: their texts, the recent sessions panel and the session log section.
export { exitLabel, sessionDuration, startDayTime, type ExitLabel, type ExitTone } from './sessionText';
export { RecentSessions } from './RecentSessions';
export { SessionLogSection } from './SessionLogSection';
