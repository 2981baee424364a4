// Service health: the selected server's backend status, polled, and how its build and time read.
export {
  HEALTH_MIN_GAP_MS,
  HEALTH_POLL_MS,
  ServiceHealthProvider,
  useServiceHealth,
  type Health,
  type ServiceHealthValue,
} from './ServiceHealthProvider';
export { formatClockTime, gameVersionForChangelist } from './gameVersion';
