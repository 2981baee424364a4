// Play: the launch card with its actions and the state behind it.
export { PlayCard } from './PlayCard';
export { usePlay, type PlayState, type Task } from './usePlay';
export { launchCard } from './launchCard';
export {
  accountCard,
  buildCard,
  heroChips,
  runtimeCard,
  serverKindKey,
  serverStatusChip,
  statusFields,
  type StatCard,
  type Text,
} from './homeCards';
export { forgetRuntimeCheck } from './runtimeCheck';
