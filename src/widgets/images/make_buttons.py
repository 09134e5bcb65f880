#!/usr/bin/env python3
"""Writes the module frame's image-button SVGs (PNG_<SET><STATE>.svg) next to this script.

The fifteen buttons share one round face and differ only in colour and glyph, so they are drawn
from one template here; the SVG files it writes are committed and are what the build reads.
Run it again after changing a colour or a glyph: python3 src/widgets/images/make_buttons.py
"""
import math
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

# Face colour (top, bottom of the gradient) and rim colour of each set in its normal state.
SETS = {
    "PNG_RUN": ("#4cbb5c", "#25883b", "#1a6a2c"),
    "PNG_STOP": ("#ec6159", "#c0332c", "#93241f"),
    "PNG_SET": ("#5b93dc", "#2d62ad", "#1f4a86"),
    "PNG_GAUGE": ("#f4ad45", "#d27f14", "#a6620c"),
    "PNG_CLOSE": ("#959eab", "#5f6875", "#474e58"),
}


def mix(colour, other, amount):
    a = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(other[i:i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{round(x + (y - x) * amount):02x}" for x, y in zip(a, b))


def gear_path():
    """An eight-tooth gear around the origin with a round hole (even-odd fill)."""
    teeth, outer, root = 8, 8.6, 6.2
    points = []
    for i in range(teeth):
        base = 2 * math.pi * i / teeth
        # A tooth is a trapezoid: wide at the root, a little narrower at the tip.
        for angle, radius in ((-0.30, root), (-0.17, outer), (0.17, outer), (0.30, root)):
            a = base + angle
            points.append((radius * math.cos(a), radius * math.sin(a)))
        a = base + math.pi / teeth
        points.append((root * math.cos(a), root * math.sin(a)))
    d = "M" + " L".join(f"{x:.2f},{y:.2f}" for x, y in points) + " Z"
    hole = 2.7
    d += f" M{hole},0 A{hole},{hole} 0 1 0 {-hole},0 A{hole},{hole} 0 1 0 {hole},0 Z"
    return d


def gauge_glyph(ink):
    # Dial arc open at the bottom, three ticks, a needle towards the upper right and its hub.
    r = 8.0
    start, end = math.radians(140), math.radians(40)  # 260 degrees through the top
    x0, y0 = r * math.cos(start), r * math.sin(start)
    x1, y1 = r * math.cos(end), r * math.sin(end)
    ticks = []
    for deg in (-90, -150, -30):
        a = math.radians(deg)
        ticks.append(f'<line x1="{4.6 * math.cos(a):.2f}" y1="{4.6 * math.sin(a):.2f}" '
                     f'x2="{6.2 * math.cos(a):.2f}" y2="{6.2 * math.sin(a):.2f}"/>')
    needle = math.radians(-45)
    return (f'<g fill="none" stroke="{ink}" stroke-linecap="round">'
            f'<path d="M{x0:.2f},{y0:.2f} A{r},{r} 0 1 1 {x1:.2f},{y1:.2f}" stroke-width="2.2"/>'
            f'<g stroke-width="1.4">{"".join(ticks)}</g>'
            f'<line x1="0" y1="0" x2="{6.0 * math.cos(needle):.2f}" y2="{6.0 * math.sin(needle):.2f}" '
            f'stroke-width="2"/></g>'
            f'<circle r="2.1" fill="{ink}"/>'
            f'<rect x="-3.5" y="4.3" width="7" height="2" rx="1" fill="{ink}"/>')


def glyph(name, ink):
    if name == "PNG_RUN":
        return (f'<path d="M-4,-7.5 L7.5,0 L-4,7.5 Z" fill="{ink}" stroke="{ink}" '
                f'stroke-width="2" stroke-linejoin="round"/>')
    if name == "PNG_STOP":
        return f'<rect x="-6" y="-6" width="12" height="12" rx="1.8" fill="{ink}"/>'
    if name == "PNG_SET":
        return f'<path d="{gear_path()}" fill="{ink}" fill-rule="evenodd"/>'
    if name == "PNG_GAUGE":
        return gauge_glyph(ink)
    if name == "PNG_CLOSE":
        return (f'<path d="M-5.5,-5.5 L5.5,5.5 M5.5,-5.5 L-5.5,5.5" stroke="{ink}" stroke-width="3.2" '
                f'stroke-linecap="round"/>')
    raise ValueError(name)


def button(name, state):
    top, bottom, rim = SETS[name]
    cx = cy = 17
    parts = []
    if state == 1:  # normal: raised, with a soft shadow under it
        face = (top, bottom)
        ink, shift = "#ffffff", 0
        parts.append(f'<circle cx="{cx}" cy="{cy + 1.2}" r="14.3" fill="#000000" opacity="0.25"/>')
    elif state == 2:  # pressed: pushed in, darker, lit from below, one pixel down and right
        face = (mix(bottom, "#000000", 0.25), mix(top, "#000000", 0.12))
        rim = mix(rim, "#000000", 0.25)
        ink, shift = "#e6e6e6", 1
    else:  # pointer over it: lighter face inside a warm glow ring
        face = (mix(top, "#ffffff", 0.30), mix(bottom, "#ffffff", 0.22))
        ink, shift = "#ffffff", 0
        parts.append(f'<circle cx="{cx}" cy="{cy}" r="16.4" fill="#fff3b0" opacity="0.55"/>')
        parts.append(f'<circle cx="{cx}" cy="{cy}" r="15.6" fill="none" stroke="#ffd84a" stroke-width="1.5"/>')
        parts.append(f'<circle cx="{cx}" cy="{cy + 1}" r="14.3" fill="#000000" opacity="0.18"/>')
    x, y = cx + shift, cy + shift
    parts.append(f'<circle cx="{x}" cy="{y}" r="13.5" fill="url(#face)" stroke="{rim}" stroke-width="1"/>')
    if state == 2:  # shade along the upper rim: the face sits below the surface
        parts.append(f'<path d="M{x - 12.2},{y - 2} A12.5,12.5 0 0 1 {x + 12.2},{y - 2}" fill="none" '
                     f'stroke="#000000" stroke-opacity="0.3" stroke-width="2"/>')
    else:  # gloss on the upper half
        parts.append(f'<ellipse cx="{x}" cy="{y - 6.5}" rx="9.5" ry="5.5" fill="#ffffff" opacity="0.22"/>')
    parts.append(f'<g transform="translate({x},{y})">{glyph(name, ink)}</g>')
    body = "\n  ".join(parts)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="34" height="34" viewBox="0 0 34 34">\n'
            f'  <defs><linearGradient id="face" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{face[0]}"/><stop offset="1" stop-color="{face[1]}"/>'
            f'</linearGradient></defs>\n  {body}\n</svg>\n')


def main():
    for name in SETS:
        for state in (1, 2, 3):
            (HERE / f"{name}{state}.svg").write_text(button(name, state))


if __name__ == "__main__":
    main()
