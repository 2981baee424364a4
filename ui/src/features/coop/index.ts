// Co-op on this PC: the settings page's co-op connection card.
export { CoopConnectionCard } from './CoopConnectionCard';
