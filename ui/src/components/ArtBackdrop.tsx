import type { CSSProperties } from 'react';
import homePicture from '../assets/home-sundered-reach.webp';

export const HOME_PICTURE_URL: string = homePicture;

// The drifting motes: left position, size, duration, delay and horizontal drift.
export const MOTES = [
  ['8%', '5px', '17s', '-2s', '30px'],
  ['16%', '3px', '13s', '-9s', '-20px'],
  ['27%', '4px', '19s', '-5s', '40px'],
  ['35%', '2px', '11s', '-1s', '10px'],
  ['44%', '6px', '23s', '-14s', '-35px'],
  ['53%', '3px', '15s', '-7s', '25px'],
  ['61%', '4px', '18s', '-11s', '-15px'],
  ['69%', '2px', '12s', '-4s', '20px'],
  ['76%', '5px', '21s', '-16s', '-30px'],
  ['84%', '3px', '14s', '-8s', '15px'],
  ['91%', '4px', '20s', '-3s', '-25px'],
  ['97%', '2px', '16s', '-12s', '10px'],
] as const;

export function ArtBackdrop({ motes = true, depth = 12 }: { motes?: boolean; depth?: number }) {
  return (
    <div className="art" aria-hidden="true">
      <div className="art-parallax parallax" data-depth={depth}>
        <div className="art-image" style={{ '--art': `url("${HOME_PICTURE_URL}")` } as CSSProperties} />
      </div>
      {motes && (
        <div className="motes">
          {MOTES.map(([x, s, d, delay, drift], index) => (
            <span
              key={index}
              style={{ '--x': x, '--s': s, '--d': d, '--delay': delay, '--drift': drift } as CSSProperties}
            />
          ))}
        </div>
      )}
    </div>
  );
}
