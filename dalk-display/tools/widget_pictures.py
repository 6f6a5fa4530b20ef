#!/usr/bin/env python3
"""Writes the built-in pictures of the clock, ticker and block-height widgets
as SVG files into qml/pictures/. Run again after changing a design:

    python3 tools/widget_pictures.py qml/pictures
"""
import math
import os
import sys


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n{body}</svg>\n')


def line(x1, y1, x2, y2, colour, width, opacity=1.0):
    extra = f' stroke-opacity="{opacity}"' if opacity < 1 else ''
    return (f'  <line x1="{x1:.2f}" y1="{y1:.2f}" x2="{x2:.2f}" y2="{y2:.2f}" stroke="{colour}" '
            f'stroke-width="{width}"{extra}/>\n')


def round_dial(side, rim_colour, inner_radius, hour_from, hour_to, minute_from, minute_to,
               hour_opacity):
    c = side / 2
    body = f'  <circle cx="{c}" cy="{c}" r="{c - 0.5}" fill="none" stroke="{rim_colour}"/>\n'
    body += f'  <circle cx="{c}" cy="{c}" r="{inner_radius}" fill="none" stroke="#262626"/>\n'
    for mark in range(60):
        angle = math.radians(mark * 6)
        dx, dy = math.sin(angle), -math.cos(angle)
        if mark % 5 == 0:
            r1, r2 = c - hour_to, c - hour_from
            if mark == 0:
                for offset in (-2.5, 2.5):
                    body += line(c + offset, c - r1, c + offset, c - r2, '#FFFFFF', 2, hour_opacity)
                continue
            body += line(c + dx * r1, c + dy * r1, c + dx * r2, c + dy * r2, '#FFFFFF', 2,
                         hour_opacity)
        else:
            r1, r2 = c - minute_to, c - minute_from
            body += line(c + dx * r1, c + dy * r1, c + dx * r2, c + dy * r2, '#6F6F6F', 1)
    return svg(side, side, body)


def rect_dial(width, height, top_mark, side_mark, minute_colour, hour_width):
    cx, cy = width / 2, height / 2
    inner_x, inner_y = cx - side_mark, cy - top_mark
    body = ''
    for mark in range(60):
        angle = math.radians(mark * 6)
        dx, dy = math.sin(angle), -math.cos(angle)

        def reach(half_x, half_y):
            limits = []
            if abs(dx) > 1e-9:
                limits.append(half_x / abs(dx))
            if abs(dy) > 1e-9:
                limits.append(half_y / abs(dy))
            return min(limits)

        t_out, t_in = reach(cx, cy), reach(inner_x, inner_y)
        hour = mark % 5 == 0
        body += line(cx + dx * t_in, cy + dy * t_in, cx + dx * t_out, cy + dy * t_out,
                     '#FFFFFF' if hour else minute_colour, hour_width if hour else 1)
    return svg(width, height, body)


def disc(side, colour):
    r = side / 2
    return svg(side, side, f'  <circle cx="{r}" cy="{r}" r="{r}" fill="{colour}"/>\n')


# A soft shadow from rings of falling opacity around the disc.
HUB_CAP = svg(54, 54, ''.join(
    f'  <circle cx="27" cy="27" r="{20 + i}" fill="#000000" fill-opacity="{0.32 - i * 0.04:.2f}"/>\n'
    for i in range(7, 0, -1)) + '  <circle cx="27" cy="27" r="20" fill="#F4F4F4"/>\n')


CENTRE_CIRCLE = svg(10, 10, '  <circle cx="5" cy="5" r="4.5" fill="none" stroke="#C6C6C6"/>\n')


def alarm_icon(colour):
    return svg(36, 36, f'''  <g fill="none" stroke="{colour}" stroke-width="2.4" stroke-linecap="round">
    <circle cx="18" cy="20" r="12"/>
    <path d="M18 20 V12 M18 20 L23 25"/>
    <path d="M4 9 A6 6 0 0 1 11 3.5 M32 9 A6 6 0 0 0 25 3.5"/>
    <path d="M10 31 L8 34 M26 31 L28 34"/>
  </g>
''')


CUBE_ICON = svg(20, 24, '''  <g fill="none" stroke="#A8A8A8" stroke-width="1.5" stroke-linejoin="round">
    <path d="M10 1.5 L18.5 6.5 L18.5 17.5 L10 22.5 L1.5 17.5 L1.5 6.5 Z"/>
    <path d="M1.5 6.5 L10 11.5 L18.5 6.5 M10 11.5 V22.5"/>
  </g>
''')

BITCOIN_LOGO = svg(32, 32, '''  <circle cx="16" cy="16" r="16" fill="#F7931A"/>
  <g transform="rotate(14 16 16)" fill="none" stroke="#FFFFFF" stroke-width="2.2" stroke-linejoin="round">
    <path d="M11.5 9 H17.5 A3.3 3.3 0 0 1 17.5 15.6 H11.5 M11.5 15.6 H18.3 A3.7 3.7 0 0 1 18.3 23 H11.5 M12.8 8 V24"/>
    <path d="M14.5 6.5 V9 M17.5 6.5 V9 M14.5 23 V25.5 M17.5 23 V25.5" stroke-linecap="round"/>
  </g>
''')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'qml/pictures'
    pictures = {
        'round_dial_large.svg': round_dial(390, '#515151', 150, 15, 32, 20, 24, 1.0),
        'round_dial_small.svg': round_dial(200, '#393939', 77, 7, 16, 10, 12, 0.5),
        'rect_dial_small.svg': rect_dial(317, 238, 20, 30, '#262626', 1),
        'rect_dial_medium.svg': rect_dial(638, 238, 30, 40, '#393939', 1),
        'rect_dial_large.svg': rect_dial(638, 485, 60, 50, '#393939', 2),
        'rect_dial_full.svg': rect_dial(1280, 480, 60, 95, '#393939', 2),
        'hub_cap.svg': HUB_CAP,
        'seconds_hub.svg': disc(16, '#FE8431'),
        'centre_dot.svg': disc(8, '#000000'),
        'centre_circle.svg': CENTRE_CIRCLE,
        'alarm_clock_icon.svg': alarm_icon('#6F6F6F'),
        'alarm_clock_icon_light.svg': alarm_icon('#A8A8A8'),
        'cube_icon.svg': CUBE_ICON,
        'bitcoin_logo.svg': BITCOIN_LOGO,
    }
    for name, text in pictures.items():
        with open(os.path.join(out, name), 'w', encoding='utf-8') as f:
            f.write(text)


if __name__ == '__main__':
    main()
