// Play: the launch card with its actions and the state behind it.
export { PlayCard } from './PlayCard';
export { usePlay, type PlayState, type Task } from './usePlay';
export { launchCard } from './launchCard';
