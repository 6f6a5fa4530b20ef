#!/usr/bin/env python3
"""Writes the built-in pictures of the pool widget as SVG files into
qml/pictures/: the pool logo, the worker-state icons and the payout-marker
icons. Run again after changing a design:

    python3 tools/pool_pictures.py qml/pictures
"""
import os
import sys


def svg(side, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{side}" height="{side}" '
            f'viewBox="0 0 {side} {side}">\n{body}</svg>\n')


def stroke(colour):
    return (f'fill="none" stroke="{colour}" stroke-width="2" stroke-linecap="round" '
            f'stroke-linejoin="round"')


# The worker icons draw their 28 px artwork in the middle of 32 px: a ring
# 2 px wide whose outer edge touches the 2 px margin.
RING = 'cx="16" cy="16" r="13"'


def worker_icon(colour, symbol):
    return svg(32, f'  <circle {RING} {stroke(colour)}/>\n{symbol}')


ACTIVE = worker_icon('#13A454', f'  <path d="M9.5 16.5 L14 21 L23 11.5" {stroke("#13A454")}/>\n')
LOW = worker_icon('#FE8431',
                  f'  <path d="M16 8.5 V23.5 M9.5 17 L16 23.5 L22.5 17" {stroke("#FE8431")}/>\n')
OFFLINE = worker_icon('#D9222C',
                      f'  <path d="M16 8.5 V18.5" {stroke("#D9222C")}/>\n'
                      '  <circle cx="16" cy="22.5" r="1.6" fill="#D9222C"/>\n')
# The total: the ring open at its lower right quarter, a hash sign there.
TOTAL = svg(32, f'  <path d="M29 16 A13 13 0 1 0 16 29" {stroke("#A9C7FF")}/>\n'
                f'  <path d="M22.5 19 V29 M26.5 19 V29 M19.5 22 H30 M19.5 26 H30" '
                f'{stroke("#A9C7FF")}/>\n')

# The pool's logo: an orange rounded tile carrying a white ring with a notch
# and a dot, the pool's "O".
LOGO = svg(60, '  <rect x="0" y="0" width="60" height="60" rx="14" fill="#FE8431"/>\n'
               '  <path d="M40.6 19.4 A15 15 0 1 0 45 30" fill="none" stroke="#FFFFFF" '
               'stroke-width="6" stroke-linecap="round"/>\n'
               '  <circle cx="30" cy="30" r="4.5" fill="#FFFFFF"/>\n')


def marker(symbol):
    return svg(36, '  <circle cx="18" cy="18" r="17" fill="#A8A8A8" stroke="#000000" stroke-width="1"/>\n'
                   + symbol)


# The Bitcoin sign: a capital B crossed by two short strokes at top and bottom.
ONCHAIN = marker('  <path d="M13 10 H20 A4 4 0 0 1 20 18 H13 Z M13 18 H21 A4 4 0 0 1 21 26 H13 Z" '
                 'fill="none" stroke="#161616" stroke-width="2.4" stroke-linejoin="round"/>\n'
                 '  <path d="M15.5 7.5 V10 M19 7.5 V10 M15.5 26 V28.5 M19 26 V28.5" stroke="#161616" '
                 'stroke-width="2" stroke-linecap="round"/>\n')
LIGHTNING = marker('  <path d="M20.5 6.5 L11 20 H17.5 L15.5 29.5 L25 16 H18.5 Z" fill="#161616"/>\n')

PICTURES = {
    'pool_logo.svg': LOGO,
    'worker_active_icon.svg': ACTIVE,
    'worker_low_icon.svg': LOW,
    'worker_offline_icon.svg': OFFLINE,
    'worker_total_icon.svg': TOTAL,
    'payout_onchain_icon.svg': ONCHAIN,
    'payout_lightning_icon.svg': LIGHTNING,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'qml/pictures'
    for name, text in PICTURES.items():
        with open(os.path.join(out, name), 'w', encoding='utf-8') as f:
            f.write(text)


if __name__ == '__main__':
    main()
