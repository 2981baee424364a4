#!/usr/bin/env python3
"""Draws the home picture: ridges of the Sundered Reach at night under a pale moon, with stars,
mist between the ridges and the lights of a far settlement. Uses ImageMagick's `convert` and
writes src/assets/home-sundered-reach.webp (1392 x 724, lossy WebP with a fine grain, about
170 KB). The committed file was made with this script; run it again only to change the picture."""

import random
import subprocess
import tempfile
from pathlib import Path

W, H = 1392, 724
OUT = Path(__file__).resolve().parent.parent / 'src' / 'assets' / 'home-sundered-reach.webp'


def ridge(seed, base, rough, peaks, step=8):
    """A ridge line by midpoint displacement, with a few sharper peaks, as polygon points."""
    rng = random.Random(seed)
    n = 1
    while n * step < W + step:
        n *= 2
    heights = [0.0] * (n + 1)
    heights[0], heights[n] = rng.uniform(-1, 1) * rough, rng.uniform(-1, 1) * rough
    span, scale = n, rough
    while span > 1:
        half = span // 2
        for i in range(half, n, span):
            heights[i] = (heights[i - half] + heights[i + half]) / 2 + rng.uniform(-1, 1) * scale
        span, scale = half, scale * 0.62
    for _ in range(peaks):
        centre, width, height = rng.randrange(n), rng.randint(8, 18), rng.uniform(0.5, 1.0) * rough
        for i in range(max(0, centre - width), min(n, centre + width) + 1):
            fall = abs(i - centre) / (width + 1)
            heights[i] -= height * (1 - fall * fall) ** 2
    points = [f'{i * step},{base + heights[i]:.1f}' for i in range(n + 1) if i * step <= W + step]
    return f"polygon 0,{H} {' '.join(points)} {W + step},{H}"


def run(*args):
    subprocess.run(['convert', *map(str, args)], check=True)


def main():
    rng = random.Random(11)
    with tempfile.TemporaryDirectory() as tmp:
        t = Path(tmp)
        # Sky: deep night blue to a cold teal glow over the horizon, with soft cloud noise.
        run('-size', f'{W}x{H}', 'gradient:#060d1f-#1f4a66', t / 'sky.png')
        run('-size', '232x121', '-seed', '5', 'plasma:#16325a-#050b18', '-blur', '0x3', '-resize', f'{W}x{H}!',
            t / 'clouds.png')
        run(t / 'sky.png', t / 'clouds.png', '-compose', 'soft-light', '-composite', t / 'sky2.png')
        # Stars, denser and brighter towards the top.
        stars = []
        for _ in range(260):
            x, y = rng.uniform(0, W), rng.uniform(0, 1) ** 1.6 * H * 0.6
            r = rng.choice([0.6, 0.8, 1.0, 1.0, 1.4])
            alpha = rng.uniform(0.25, 0.9) * (1 - y / (H * 0.7))
            stars += ['-fill', f'rgba(220,235,255,{max(alpha, 0.05):.2f})', '-draw',
                      f'circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}']
        run(t / 'sky2.png', *stars, t / 'stars.png')
        # The moon: a soft disc with faint maria, and a wide halo around it.
        run('-size', f'{W}x{H}', 'xc:black', '-fill', 'white', '-draw', 'circle 968,176 968,226', '-blur', '0x70',
            '-level', '0%,60%', '-alpha', 'off', t / 'halo.png')
        run('-size', f'{W}x{H}', 'xc:none', '-fill', '#dcecff', '-draw', 'circle 968,176 968,224',
            '-fill', '#c4d7ec', '-draw', 'circle 956,166 956,182', '-draw', 'circle 982,192 982,201',
            '-draw', 'circle 958,198 958,204', '-blur', '0x2.5', t / 'moon.png')
        run(t / 'stars.png', '(', '-size', f'{W}x{H}', 'xc:#6f9bd0', t / 'halo.png', '-compose', 'copy-opacity',
            '-composite', ')', '-compose', 'screen', '-composite', t / 'moon.png', '-compose', 'over', '-composite',
            t / 'canvas.png')
        # Ridges from far (pale, hazy) to near (dark), each darker towards its foot, with mist behind.
        layers = [
            (3, 390, 90, 5, '#3f5f84', '#213a58', 0.3),
            (17, 470, 90, 4, '#2e5073', '#172d4a', 0.3),
            (29, 560, 90, 4, '#1a324d', '#0d1c31', 0.22),
            (41, 655, 60, 3, '#0d1a2c', '#060c17', 0.0),
        ]
        canvas = t / 'canvas.png'
        for index, (seed, base, rough, peaks, top, bottom, mist) in enumerate(layers):
            mask, colour = t / f'mask{index}.png', t / f'colour{index}.png'
            run('-size', f'{W}x{H}', 'xc:black', '-fill', 'white', '-draw', ridge(seed, base, rough, peaks),
                '-blur', '0x0.6', mask)
            run('-size', f'{W}x{int(H - base + 3 * rough)}', f'gradient:{top}-{bottom}',
                '-background', top, '-gravity', 'south', '-extent', f'{W}x{H}', colour)
            run(canvas, colour, mask, '-compose', 'over', '-composite', t / f'canvas{index}.png')
            canvas = t / f'canvas{index}.png'
            if mist:
                mist_png = t / f'mist{index}.png'
                run('-size', f'{W}x{H}', 'xc:black', '-fill', f'gray({int(mist * 100)}%)',
                    '-draw', f'rectangle 0,{base + 40} {W},{base + 90}', '-blur', '0x36', '-alpha', 'off', mist_png)
                run(canvas, '(', '-size', f'{W}x{H}', 'xc:#6f93b8', mist_png, '-compose', 'copy-opacity',
                    '-composite', ')', '-compose', 'screen', '-composite', t / f'misted{index}.png')
                canvas = t / f'misted{index}.png'
        # Lights of a settlement on the third ridge, and a gentle vignette.
        lights = []
        for _ in range(14):
            x, y = rng.uniform(300, 390), rng.uniform(585, 610)
            lights += ['-fill', f'rgba(255,206,140,{rng.uniform(0.55, 1):.2f})', '-draw',
                       f'rectangle {x:.0f},{y:.0f} {x + 2:.0f},{y + 2:.0f}']
        run(canvas, *lights,
            '(', '+clone', '-fill', 'gray(45%)', '-colorize', '100', '-fill', 'white',
            '-draw', f'ellipse {W // 2},{H // 2} {W * 0.62:.0f},{H * 0.7:.0f} 0,360', '-blur', '0x140', ')',
            '-compose', 'multiply', '-composite',
            # Fine grain before the lossy encoding: without it the encoder flattens the dark,
            # smooth sky into 8-px blocks of one shade each, which show as a grid and stripes.
            # Kept at full depth until here, the grain also dithers the gradients to 8 bits.
            '-seed', '7', '-attenuate', '0.35', '+noise', 'Gaussian', '-depth', '8',
            # Sharp colour conversion and no spatial noise shaping (which would take bits from
            # the flat sky for the ridges) keep the grain, and with it the smooth sky.
            '-quality', '88', '-define', 'webp:method=6', '-define', 'webp:use-sharp-yuv=true',
            '-define', 'webp:sns-strength=0', OUT)
    subprocess.run(['identify', str(OUT)], check=True)


if __name__ == '__main__':
    main()
