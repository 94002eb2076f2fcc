#!/usr/bin/python3
"""Draws the editor's eight 1080 x 1080 PNG images.

Usage: /usr/bin/python3 scripts/make_artwork.py [OUTPUT_DIR]
(default OUTPUT_DIR: editor/artwork next to this script's folder).

The layout the editor's code relies on (the design size, the knob's pivot,
radius and step angles, the switch rectangles and the badges' cut-outs) is read
from editor/Artwork.h; everything else here is the artwork's own.

Needs python3-pil and the DejaVu fonts (fonts-dejavu-core). Every random
texture comes from a fixed seed, so a run reproduces the same pixels.

Coordinates are design units: a 1080-unit square, origin top left, pixel i
covering [i, i + 1). Shapes are drawn into masks at MASK_SCALE pixels per unit,
boxed down to a canvas of CANVAS_SCALE pixels per unit where the layers are
composed, and the canvas is boxed down once more to the final size. A box
reduction never spreads a shape beyond its own pixels, so the transparent
images stay exactly transparent outside their regions.
"""

import math
import os
import random
import re
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "editor", "Artwork.h")


def design_figures(path=HEADER):
    """The figures of the editor's design header: each `constexpr <type> <name> = <number>;`
    or `constexpr <type> <name> { <numbers> };`, as a number or a tuple of numbers.
    Lines whose value is not plain numbers are skipped."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    number = r"-?\d+(?:\.\d*)?f?"
    numbers = re.compile(rf"\s*{number}(?:\s*,\s*{number})*\s*")
    figures = {}
    for m in re.finditer(r"^constexpr\s+[\w:<>, ]+?\s(\w+)\s*(?:=([^;]*)|\{([^}]*)\})\s*;", text, re.M):
        name, value = m.group(1), m.group(2) if m.group(2) is not None else m.group(3)
        if not numbers.fullmatch(value):
            continue
        parsed = tuple(float(t.rstrip("f")) if "." in t else int(t) for t in re.findall(number, value))
        figures[name] = parsed if m.group(3) is not None else parsed[0]
    return figures


def corners(area):
    """A design rectangle (x, y, width, height) as (x0, y0, x1, y1), x1 and y1 exclusive."""
    x, y, w, h = area
    return (x, y, x + w, y + h)


FIGURES = design_figures()
SIZE = FIGURES["designSize"]
CANVAS_SCALE = 2
MASK_SCALE = 4
C = SIZE * CANVAS_SCALE

FONT_DIR = "/usr/share/fonts/truetype/dejavu/"
SANS_BOLD = FONT_DIR + "DejaVuSans-Bold.ttf"
COND_BOLD = FONT_DIR + "DejaVuSansCondensed-Bold.ttf"
SERIF_BOLD = FONT_DIR + "DejaVuSerif-Bold.ttf"
SERIF_ITALIC = FONT_DIR + "DejaVuSerifCondensed-Italic.ttf"

# Fixed points the editor's code relies on.
KNOB_CENTRE = (FIGURES["pivotX"], FIGURES["pivotY"])
KNOB_RADIUS = FIGURES["knobRadius"]
KNOB_ANGLES = FIGURES["stepAngles"]
# the pixels the knob disc touches
KNOB_REGION = (
    math.floor(KNOB_CENTRE[0] - KNOB_RADIUS),
    math.floor(KNOB_CENTRE[1] - KNOB_RADIUS),
    math.ceil(KNOB_CENTRE[0] + KNOB_RADIUS),
    math.ceil(KNOB_CENTRE[1] + KNOB_RADIUS),
)
DIRECTION_RECT = corners(FIGURES["directionSwitch"])
MODE_RECT = corners(FIGURES["modeSwitch"])
DONATE_REGION = corners(FIGURES["donateCutOut"])
YOUTUBE_REGION = corners(FIGURES["youtubeCutOut"])

# The panel's own: where the scale numbers sit and how far the knob's well reaches.
SCALE_RADIUS = 316.0
WELL_RADIUS = 295.0

TEXT_GREY = (206, 208, 210)
ORANGE = (255, 122, 24)


# ---------------------------------------------------------------- masks


class Mask:
    """A coverage mask drawn in design units at MASK_SCALE."""

    def __init__(self):
        self.im = Image.new("L", (SIZE * MASK_SCALE,) * 2, 0)
        self.draw = ImageDraw.Draw(self.im)

    @staticmethod
    def _box(x0, y0, x1, y1):
        k = MASK_SCALE
        return [round(x0 * k), round(y0 * k), round(x1 * k) - 1, round(y1 * k) - 1]

    def circle(self, cx, cy, r, fill=255):
        self.draw.ellipse(self._box(cx - r, cy - r, cx + r, cy + r), fill=fill)
        return self

    def rect(self, x0, y0, x1, y1, fill=255):
        self.draw.rectangle(self._box(x0, y0, x1, y1), fill=fill)
        return self

    def rrect(self, x0, y0, x1, y1, r, fill=255):
        self.draw.rounded_rectangle(self._box(x0, y0, x1, y1), radius=round(r * MASK_SCALE), fill=fill)
        return self

    def poly(self, pts, fill=255):
        k = MASK_SCALE
        self.draw.polygon([(x * k, y * k) for x, y in pts], fill=fill)
        return self

    def patch(self, im, x0, y0):
        """Lightens the mask with a patch given at MASK_SCALE, placed at design (x0, y0)."""
        ox, oy = round(x0 * MASK_SCALE), round(y0 * MASK_SCALE)
        region = (ox, oy, ox + im.width, oy + im.height)
        self.im.paste(ImageChops.lighter(self.im.crop(region), im), region)
        return self

    def canvas(self):
        return self.im.reduce(MASK_SCALE // CANVAS_SCALE)


def circle_mask(cx, cy, r):
    return Mask().circle(cx, cy, r).canvas()


def ring_mask(cx, cy, r_out, r_in):
    return Mask().circle(cx, cy, r_out).circle(cx, cy, r_in, fill=0).canvas()


def scale_mask(m, factor):
    return m.point(lambda v: int(v * factor + 0.5))


def mask_and(a, b):
    return ImageChops.multiply(a, b)


# ---------------------------------------------------------------- paints


def solid(colour):
    return Image.new("RGB", (C, C), colour)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def ramp(stops, t):
    """Colour at t of a list of (position, colour) stops."""
    t = min(max(t, 0.0), 1.0)
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return lerp(c0, c1, 0.0 if p1 == p0 else (t - p0) / (p1 - p0))
    return stops[-1][1]


def linear(axis, a0, a1, stops):
    """A full canvas shaded along x (axis 0) or y (axis 1) between design a0 and a1."""
    line = [ramp(stops, ((i + 0.5) / CANVAS_SCALE - a0) / (a1 - a0)) for i in range(C)]
    if axis == 0:
        im = Image.new("RGB", (C, 1))
    else:
        im = Image.new("RGB", (1, C))
    im.putdata(line)
    return im.resize((C, C), Image.NEAREST)


def radial_patch(cx, cy, r, fn):
    """A patch around (cx, cy) of radius r design units; fn(dx, dy) -> colour
    with dx, dy in units of r. Returns (image, canvas offset)."""
    x0 = int(math.floor((cx - r) * CANVAS_SCALE))
    y0 = int(math.floor((cy - r) * CANVAS_SCALE))
    x1 = int(math.ceil((cx + r) * CANVAS_SCALE))
    y1 = int(math.ceil((cy + r) * CANVAS_SCALE))
    data = []
    for py in range(y0, y1):
        dy = ((py + 0.5) / CANVAS_SCALE - cy) / r
        for px in range(x0, x1):
            dx = ((px + 0.5) / CANVAS_SCALE - cx) / r
            data.append(fn(dx, dy))
    im = Image.new("RGB", (x1 - x0, y1 - y0))
    im.putdata(data)
    return im, (x0, y0)


def paint(base, colour_or_image, mask, offset=(0, 0)):
    """Lays a colour, or a paint whose top left sits at canvas offset, over base
    through a canvas mask."""
    box = mask.getbbox()
    if box is None:
        return
    if isinstance(colour_or_image, tuple):
        base.paste(colour_or_image, box, mask.crop(box))
        return
    ox, oy = offset
    box = (max(box[0], ox), max(box[1], oy), min(box[2], ox + colour_or_image.width), min(box[3], oy + colour_or_image.height))
    if box[0] >= box[2] or box[1] >= box[3]:
        return
    local = colour_or_image.crop((box[0] - ox, box[1] - oy, box[2] - ox, box[3] - oy))
    base.paste(local, box, mask.crop(box))


def shift(mask, dx, dy):
    """The mask moved by (dx, dy) design units, without wrapping round."""
    out = Image.new("L", mask.size, 0)
    out.paste(mask, (round(dx * CANVAS_SCALE), round(dy * CANVAS_SCALE)))
    return out


def blurred(mask, blur):
    """A Gaussian blur of the mask, computed only around what it covers."""
    box = mask.getbbox()
    if box is None:
        return mask
    m = int(math.ceil(blur * CANVAS_SCALE * 3)) + 2
    box = (max(0, box[0] - m), max(0, box[1] - m), min(C, box[2] + m), min(C, box[3] + m))
    out = Image.new("L", mask.size, 0)
    out.paste(mask.crop(box).filter(ImageFilter.GaussianBlur(blur * CANVAS_SCALE)), box)
    return out


def shadow(base, mask, dx, dy, blur, strength, clip=None, colour=(0, 0, 0)):
    s = scale_mask(blurred(shift(mask, dx, dy), blur), strength)
    if clip is not None:
        s = mask_and(s, clip)
    paint(base, colour, s)


def glow(base, mask, blur, strength, colour):
    paint(base, colour, scale_mask(blurred(mask, blur), strength))


def noise(rnd, w, h):
    return Image.frombytes("L", (w, h), rnd.randbytes(w * h))


def brushed(seed, lum, amp, tint=(1.0, 1.0, 1.0)):
    """Horizontal brushed metal around luminance lum."""
    rnd = random.Random(seed)
    long_streaks = noise(rnd, C // 180, C).resize((C, C), Image.BILINEAR)
    short_streaks = noise(rnd, C // 24, C).resize((C, C), Image.BILINEAR)
    grain = noise(rnd, C, C)
    t = Image.blend(Image.blend(long_streaks, short_streaks, 0.45), grain, 0.12)
    channels = [t.point(lambda v, f=f: max(0, min(255, int((lum + (v - 128) * amp / 40.0) * f)))) for f in tint]
    return Image.merge("RGB", channels)


def spun(seed, cx, cy, r, lum, amp):
    """Concentric spun-metal rings with two soft sheen lobes, centred on (cx, cy)."""
    rnd = random.Random(seed)
    rings = Image.new("L", (C, C), 128)
    d = ImageDraw.Draw(rings)
    k = CANVAS_SCALE
    for i in range(int(r * k), 0, -1):
        v = 128 + int(rnd.gauss(0, 22))
        d.ellipse([cx * k - i, cy * k - i, cx * k + i - 1, cy * k + i - 1], outline=max(0, min(255, v)))
    rings = rings.filter(ImageFilter.GaussianBlur(0.5))
    sheen = Image.new("L", (C, C), 0)
    d = ImageDraw.Draw(sheen)
    box = [cx * k - r * k - 4, cy * k - r * k - 4, cx * k + r * k + 4, cy * k + r * k + 4]
    steps = 720
    for i in range(steps):
        a = 360.0 * i / steps
        v = 0.5 + 0.5 * math.cos(math.radians(2 * (a - 35)))
        v = v ** 3
        d.pieslice(box, a - 0.5, a + 360.0 / steps + 0.5, fill=int(255 * v))
    sheen = sheen.filter(ImageFilter.GaussianBlur(6))

    ring_part = rings.point(lambda v: max(0, min(255, int(lum + (v - 128) * amp / 22.0))))
    out = ImageChops.add(ring_part, sheen.point(lambda v: int(v * 0.26)))
    return Image.merge("RGB", [out.point(lambda v: int(v * 0.98)), out, out.point(lambda v: min(255, int(v * 1.03)))])


# ---------------------------------------------------------------- text


def glyph_run(text, font_file, px, tracking=0.0):
    """The text rendered at font size px, cropped to its ink, with extra spacing
    of tracking x px between letters."""
    font = ImageFont.truetype(font_file, px)
    pieces = []
    for ch in text:
        if ch == " ":
            pieces.append(None)
            continue
        l, t, r, b = font.getbbox(ch)
        im = Image.new("L", (r + 4, b + 4), 0)
        ImageDraw.Draw(im).text((2, 2), ch, font=font, fill=255)
        pieces.append((im, font.getlength(ch)))
    space = font.getlength(" ")
    width = int(sum(space if p is None else p[1] for p in pieces) + tracking * px * (len(text) - 1)) + 8
    height = max(p[0].height for p in pieces if p is not None)
    run = Image.new("L", (width, height), 0)
    x = 0.0
    for p in pieces:
        if p is None:
            x += space + tracking * px
            continue
        run.paste(ImageChops.lighter(run.crop((int(x), 0, int(x) + p[0].width, p[0].height)), p[0]), (int(x), 0))
        x += p[1] + tracking * px
    return run.crop(run.getbbox())


def text_fit(mask, text, font_file, x0, y0, x1, y1, tracking=0.0):
    """Draws text whose ink fills the design box exactly (stretched to fit)."""
    w = round((x1 - x0) * MASK_SCALE)
    h = round((y1 - y0) * MASK_SCALE)
    run = glyph_run(text, font_file, int(h * 1.45), tracking)
    mask.patch(run.resize((w, h), Image.BICUBIC), x0, y0)


def text_centred(mask, text, font_file, cx, cy, height, tracking=0.0):
    """Draws text whose ink is height units tall, centred on (cx, cy), with its
    natural proportions."""
    h = round(height * MASK_SCALE)
    run = glyph_run(text, font_file, int(h * 1.45), tracking)
    w = round(run.width * h / run.height)
    x0 = cx - w / MASK_SCALE / 2
    y0 = cy - height / 2
    mask.patch(run.resize((w, h), Image.BICUBIC), x0, y0)


# ---------------------------------------------------------------- parts


def screw(base, cx, cy, r, angle, slots=2):
    hole = circle_mask(cx, cy, r + 2.2)
    paint(base, (14, 14, 16), hole)
    shadow(base, circle_mask(cx, cy, r), 1.2, 2.0, 1.6, 0.9)

    def head(dx, dy):
        # a low dome lit from the top left
        d2 = dx * dx + dy * dy
        if d2 > 1.0:
            return (0, 0, 0)
        lit = max(0.0, -0.45 * dx - 0.55 * dy + 0.7 * math.sqrt(1.0 - d2))
        v = 70 + 95 * lit + 120 * lit**12
        rim = 1.0 - 0.35 * max(0.0, math.sqrt(d2) - 0.8) / 0.2
        v = max(0, min(255, int(v * rim)))
        return (v, v, min(255, v + 4))

    im, off = radial_patch(cx, cy, r, head)
    paint(base, im, circle_mask(cx, cy, r), off)
    for i in range(slots):
        a = math.radians(angle + i * 180.0 / slots)
        ca, sa = math.cos(a), math.sin(a)
        half, wid = r * 0.78, r * 0.13

        def slot_pts(ox=0.0, oy=0.0):
            return [
                (cx + ox + ca * half - sa * wid, cy + oy + sa * half + ca * wid),
                (cx + ox + ca * half + sa * wid, cy + oy + sa * half - ca * wid),
                (cx + ox - ca * half + sa * wid, cy + oy - sa * half - ca * wid),
                (cx + ox - ca * half - sa * wid, cy + oy - sa * half + ca * wid),
            ]

        paint(base, (200, 200, 204), scale_mask(Mask().poly(slot_pts(0.5, 0.7)).canvas(), 0.5))
        paint(base, (18, 18, 20), Mask().poly(slot_pts()).canvas())


def logo_badge(base, cx, cy):
    r = 67.5
    shadow(base, circle_mask(cx, cy, r), 2.0, 3.0, 4.0, 0.8)
    rim = linear(1, cy - r, cy + r, [(0.0, (232, 234, 238)), (0.45, (120, 122, 128)), (0.55, (92, 94, 100)), (1.0, (200, 202, 208))])
    paint(base, rim, circle_mask(cx, cy, r))
    inner = linear(1, cy - r, cy + r, [(0.0, (72, 74, 80)), (0.5, (150, 152, 158)), (1.0, (236, 238, 242))])
    paint(base, inner, circle_mask(cx, cy, r - 5))

    def face(dx, dy):
        d = math.sqrt(dx * dx + dy * dy)
        v = 1.0 - 0.55 * d * d
        g = 0.12 * max(0.0, 1.0 - ((dx + 0.35) ** 2 + (dy + 0.45) ** 2) * 2.5)
        return (int(18 + 20 * v + 90 * g), int(24 + 26 * v + 95 * g), int(38 + 40 * v + 110 * g))

    im, off = radial_patch(cx, cy, r - 8, face)
    paint(base, im, circle_mask(cx, cy, r - 8), off)
    paint(base, ORANGE, ring_mask(cx, cy, r - 13, r - 15.5))
    # a monogram B riding on a sound wave
    m = Mask()
    text_centred(m, "B", SERIF_BOLD, cx - 2, cy - 6, 58)
    bm = m.canvas()
    shadow(base, bm, 1.5, 2.5, 1.5, 0.85)
    chrome = linear(1, cy - 35, cy + 23, [(0.0, (250, 250, 252)), (0.48, (170, 174, 182)), (0.52, (120, 124, 132)), (1.0, (226, 228, 234))])
    paint(base, chrome, bm)
    wave = Mask()
    pts_top, pts_bot = [], []
    for i in range(81):
        t = i / 80.0
        x = cx - 38 + 76 * t
        env = math.sin(math.pi * t)
        y = cy + 34 + 7.5 * env * math.sin(2 * math.pi * 3.0 * t)
        pts_top.append((x, y - 1.6 - 0.6 * env))
        pts_bot.append((x, y + 1.6 + 0.6 * env))
    wave.poly(pts_top + pts_bot[::-1])
    paint(base, ORANGE, wave.canvas())


def lamp(base, cx, cy):
    glow(base, circle_mask(cx, cy, 10), 9, 0.55, (40, 120, 255))
    shadow(base, circle_mask(cx, cy, 14), 1.0, 1.6, 1.6, 0.9)
    bezel = linear(1, cy - 14, cy + 14, [(0.0, (236, 238, 242)), (0.5, (110, 112, 118)), (1.0, (210, 212, 218))])
    paint(base, bezel, circle_mask(cx, cy, 14))
    paint(base, (10, 12, 18), circle_mask(cx, cy, 11))

    def glass(dx, dy):
        d2 = dx * dx + dy * dy
        core = max(0.0, 1.0 - d2)
        specular = max(0.0, 1.0 - ((dx + 0.35) ** 2 + (dy + 0.42) ** 2) * 9.0)
        r = int(20 + 90 * core ** 2 + 215 * specular)
        g = int(70 + 130 * core ** 1.5 + 170 * specular)
        b = int(170 + 85 * core + 60 * specular)
        return (min(255, r), min(255, g), min(255, b))

    im, off = radial_patch(cx, cy, 10, glass)
    paint(base, im, circle_mask(cx, cy, 10), off)


def metallic_text(base, mask, y0, y1, shadow_depth):
    shadow(base, mask, shadow_depth * 0.5, shadow_depth, shadow_depth * 0.7, 0.9)
    paint(base, (235, 238, 242), shift(mask, 0, -0.5))
    chrome = linear(
        1,
        y0,
        y1,
        [
            (0.0, (246, 247, 250)),
            (0.40, (192, 196, 204)),
            (0.50, (118, 122, 132)),
            (0.56, (150, 154, 162)),
            (1.0, (226, 229, 236)),
        ],
    )
    paint(base, chrome, mask)


# ---------------------------------------------------------------- images


def knob_image():
    """The knob disc at step 0: RGB canvas and canvas alpha."""
    cx, cy = KNOB_CENTRE
    r = KNOB_RADIUS
    img = spun(1080, cx, cy, r, 128, 9)
    # bevelled edge: a darker chamfer and a bright lip, the same all round so the
    # disc looks the same at every angle it turns to
    paint(img, (40, 41, 44), scale_mask(ring_mask(cx, cy, r, r - 14), 0.45))
    paint(img, (20, 20, 22), scale_mask(ring_mask(cx, cy, r, r - 3), 0.7))
    paint(img, (235, 236, 240), scale_mask(ring_mask(cx, cy, r - 13, r - 15), 0.55))
    paint(img, (30, 30, 33), scale_mask(ring_mask(cx, cy, r - 30, r - 31.5), 0.35))
    # pointer, centred on the pivot's x
    ptr = Mask().rrect(cx - 2.5, 400, cx + 2.5, 435, 2.5).canvas()
    shadow(img, ptr, 0.0, 0.0, 2.0, 0.7)
    paint(img, ORANGE, ptr)
    paint(img, (255, 196, 120), Mask().rrect(cx - 1.0, 401.5, cx + 0.5, 433.5, 0.75).canvas())
    return img, circle_mask(cx, cy, r)


def reduce_rgb(img):
    return img.resize((SIZE, SIZE), Image.BOX)


def finish_rgba(img, alpha, region):
    """Boxes an RGB canvas with its alpha down to the final size, clears alpha
    outside region (x0, y0, x1, y1) and colour wherever alpha is 0."""
    rgba = img.convert("RGBA")
    rgba.putalpha(alpha)
    out = rgba.resize((SIZE, SIZE), Image.BOX)
    keep = Image.new("L", (SIZE, SIZE), 0)
    keep.paste(255, region)
    a = ImageChops.multiply(out.getchannel("A"), keep)
    visible = a.point(lambda v: 255 if v else 0)
    out = Image.composite(out, Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0)), visible)
    out.putalpha(a)
    return out


def switch(vertical, lever_to_start):
    """A toggle switch filling its toggle's rectangle. vertical: the DIRECTION
    plate (lever up when lever_to_start), else the MODE plate (lever left when
    lever_to_start). Returns the final RGBA image."""
    x0, y0, x1, y1 = DIRECTION_RECT if vertical else MODE_RECT
    px0, py0, px1, py1 = x0 + 1, y0 + 1, x1 - 1, y1 - 1
    half = ((px1 - px0) if vertical else (py1 - py0)) / 2.0
    cx, cy = (px0 + px1) / 2.0, (py0 + py1) / 2.0
    img = solid((0, 0, 0))
    plate = Mask().rrect(px0, py0, px1, py1, half).canvas()
    rim = linear(1, py0, py1, [(0.0, (240, 242, 246)), (0.5, (112, 114, 120)), (1.0, (214, 216, 222))])
    paint(img, rim, plate)
    inner = Mask().rrect(px0 + 3, py0 + 3, px1 - 3, py1 - 3, half - 3).canvas()
    face = linear(1, py0, py1, [(0.0, (36, 37, 40)), (0.5, (14, 14, 16)), (1.0, (24, 24, 27))])
    paint(img, face, inner)
    gloss = Mask().rrect(px0 + 5, py0 + 5, px1 - 5, (py0 + py1) / 2.0 if not vertical else py0 + (py1 - py0) * 0.3, half - 5).canvas()
    paint(img, (255, 255, 255), scale_mask(blurred(gloss, 2), 0.07))

    # unit vector from the bushing towards the lever's end
    sign = -1.0 if lever_to_start else 1.0
    ux, uy = (0.0, sign) if vertical else (sign, 0.0)
    reach = (py1 - py0) / 2.0 - 14 if vertical else (px1 - px0) / 2.0 - 14
    sx, sy = cx - ux * (reach - 4), cy - uy * (reach - 4)
    screw(img, sx, sy, 7.5, 20.0 if vertical else 65.0, slots=1)

    # bushing: a chrome collar round a dark threaded hole
    shadow(img, circle_mask(cx, cy, 15), 1.5, 2.5, 2.0, 0.9, clip=inner)
    collar = linear(1, cy - 15, cy + 15, [(0.0, (246, 247, 250)), (0.5, (126, 128, 134)), (1.0, (200, 202, 208))])
    paint(img, collar, circle_mask(cx, cy, 15))
    paint(img, (40, 40, 44), ring_mask(cx, cy, 11.5, 10.5))
    nut = linear(1, cy - 10.5, cy + 10.5, [(0.0, (170, 172, 178)), (1.0, (90, 92, 98))])
    paint(img, nut, circle_mask(cx, cy, 10.5))
    paint(img, (12, 12, 14), circle_mask(cx, cy, 6.5))

    # bat lever, tapering out from the bushing to a rounded tip
    tip = reach - 6
    tx, ty = cx + ux * tip, cy + uy * tip
    vx, vy = -uy, ux
    w0, w1 = 4.5, 8.0
    lever = Mask()
    lever.poly(
        [
            (cx + vx * w0, cy + vy * w0),
            (tx + vx * w1, ty + vy * w1),
            (tx - vx * w1, ty - vy * w1),
            (cx - vx * w0, cy - vy * w0),
        ]
    )
    lever.circle(tx, ty, w1)
    lever.circle(cx, cy, w0 + 0.5)
    lm = lever.canvas()
    shadow(img, lm, 3.0, 5.0, 2.5, 0.85, clip=inner)
    if vertical:
        bat = linear(0, cx - w1, cx + w1, [(0.0, (110, 112, 118)), (0.35, (250, 251, 253)), (0.55, (170, 172, 178)), (1.0, (78, 80, 86))])
    else:
        bat = linear(1, cy - w1, cy + w1, [(0.0, (250, 251, 253)), (0.4, (200, 202, 208)), (0.6, (120, 122, 128)), (1.0, (70, 72, 78))])
    paint(img, bat, lm)
    cap = circle_mask(tx, ty, w1 * 0.55)
    paint(img, (255, 255, 255), scale_mask(blurred(cap, 1), 0.35))
    return finish_rgba(img, plate, (x0, y0, x1, y1))


def donate():
    x0, y0, x1, y1 = 30, 959, 230, 1047
    r = (y1 - y0) / 2.0
    img = solid((0, 0, 0))
    outline = Mask().rrect(x0, y0, x1, y1, r).canvas()
    paint(img, (70, 14, 4), outline)
    body = Mask().rrect(x0 + 2.5, y0 + 2.5, x1 - 2.5, y1 - 2.5, r - 2.5).canvas()
    fill = linear(1, y0, y1, [(0.0, (255, 150, 70)), (0.45, (246, 92, 30)), (1.0, (186, 38, 10))])
    paint(img, fill, body)
    gloss = Mask().rrect(x0 + 9, y0 + 5, x1 - 9, y0 + r - 2, r - 9).canvas()
    sheen = linear(1, y0 + 5, y0 + r, [(0.0, (255, 255, 255)), (1.0, (255, 210, 170))])
    paint(img, sheen, scale_mask(gloss, 0.32))
    m = Mask()
    text_centred(m, "DONATE", SANS_BOLD, (x0 + x1) / 2.0, (y0 + y1) / 2.0 + 1, 27, tracking=0.06)
    tm = m.canvas()
    shadow(img, tm, 0.8, 1.6, 1.2, 0.75, clip=body, colour=(90, 16, 0))
    paint(img, (255, 255, 255), tm)
    return finish_rgba(img, outline, DONATE_REGION)


def youtube():
    x0, y0, x1, y1 = 27, 38, 83, 77
    img = solid((0, 0, 0))
    body = Mask().rrect(x0, y0, x1, y1, 11).canvas()
    fill = linear(1, y0, y1, [(0.0, (255, 48, 40)), (0.5, (232, 20, 18)), (1.0, (190, 8, 8))])
    paint(img, fill, body)
    cx, cy = (x0 + x1) / 2.0 + 1.0, (y0 + y1) / 2.0
    tri = Mask().poly([(cx - 7.5, cy - 9.5), (cx + 10.0, cy), (cx - 7.5, cy + 9.5)]).canvas()
    paint(img, (255, 255, 255), tri)
    return finish_rgba(img, body, YOUTUBE_REGION)


def background(knob_rgba):
    img = brushed(7, 64, 11, tint=(0.97, 1.0, 1.05))
    # broad light from the top
    light = linear(1, 0, SIZE, [(0.0, (255, 255, 255)), (0.5, (222, 222, 222)), (1.0, (180, 180, 180))])
    img = ImageChops.multiply(img, light)
    vignette = Image.radial_gradient("L").resize((C, C), Image.BICUBIC)
    vignette = vignette.point(lambda v: max(0, int(255 - max(0, v - 100) * 0.55)))
    img = ImageChops.multiply(img, Image.merge("RGB", [vignette] * 3))

    # bevelled frame, 20 units wide, lit from the top left
    b = 20
    frame_tex = brushed(8, 44, 8)
    faces = [
        ([(0, 0), (SIZE, 0), (SIZE - b, b), (b, b)], 2.1),
        ([(0, 0), (b, b), (b, SIZE - b), (0, SIZE)], 1.55),
        ([(SIZE, 0), (SIZE, SIZE), (SIZE - b, SIZE - b), (SIZE - b, b)], 0.75),
        ([(0, SIZE), (b, SIZE - b), (SIZE - b, SIZE - b), (SIZE, SIZE)], 0.5),
    ]
    for pts, gain in faces:
        tex = frame_tex.point(lambda v, g=gain: min(255, int(v * g)))
        paint(img, tex, Mask().poly(pts).canvas())
    edge = Mask().rect(0, 0, SIZE, SIZE).rect(1.5, 1.5, SIZE - 1.5, SIZE - 1.5, fill=0).canvas()
    paint(img, (8, 8, 9), edge)
    inner_edge = Mask().rect(b - 1, b - 1, SIZE - b + 1, SIZE - b + 1).rect(b, b, SIZE - b, SIZE - b, fill=0).canvas()
    paint(img, (12, 12, 13), inner_edge)
    frame = Mask().rect(0, 0, SIZE, SIZE).rect(b, b, SIZE - b, SIZE - b, fill=0).canvas()
    inside = Mask().rect(b, b, SIZE - b, SIZE - b).canvas()
    shadow(img, frame, 2.0, 3.0, 4.0, 0.7, clip=inside)

    rnd = random.Random(42)
    for sx, sy in [(53, 55), (1020, 55), (53, 1010), (1020, 1015)]:
        screw(img, sx, sy, 12.5, rnd.uniform(0, 90))

    logo_badge(img, 137, 122)
    lamp(img, 958, 81)

    # title and maker
    m = Mask()
    text_fit(m, "TARNELL", SANS_BOLD, 256, 161, 855, 220, tracking=0.28)
    metallic_text(img, m.canvas(), 161, 220, 4.0)
    m = Mask()
    text_fit(m, "Brenkel", SERIF_ITALIC, 433, 247, 638, 269, tracking=0.16)
    paint(img, (160, 164, 172), m.canvas())

    # knob well and the knob's shadow in it
    cx, cy = KNOB_CENTRE
    well = circle_mask(cx, cy, WELL_RADIUS)
    shadow(img, well, 0.0, -2.0, 3.0, 0.6)
    paint(img, (196, 198, 204), scale_mask(circle_mask(cx, cy, WELL_RADIUS + 2.5), 0.35))
    lip = linear(1, cy - WELL_RADIUS, cy + WELL_RADIUS, [(0.0, (8, 8, 9)), (0.6, (26, 27, 30)), (1.0, (92, 94, 100))])
    paint(img, lip, well)
    floor = linear(1, cy - WELL_RADIUS, cy + WELL_RADIUS, [(0.0, (12, 12, 14)), (1.0, (30, 31, 34))])
    paint(img, floor, circle_mask(cx, cy, WELL_RADIUS - 2.5))
    disc = circle_mask(cx, cy, KNOB_RADIUS)
    shadow(img, disc, 0.0, 7.0, 8.0, 0.9, clip=well)

    # scale numbers at the knob's angles
    m = Mask()
    for step, deg in enumerate(KNOB_ANGLES):
        a = math.radians(deg)
        nx = cx + SCALE_RADIUS * math.sin(a)
        ny = cy - SCALE_RADIUS * math.cos(a)
        text_centred(m, str(step), SANS_BOLD, nx, ny, 25)
    nm = m.canvas()
    shadow(img, nm, 0.6, 1.2, 0.8, 0.8)
    paint(img, TEXT_GREY, nm)

    # switch labels with their dots
    m = Mask()
    text_fit(m, "PITCH UP", COND_BOLD, 915, 230, 999, 245)
    text_fit(m, "PITCH DOWN", COND_BOLD, 886, 450, 1008, 465)
    text_fit(m, "MIXING", COND_BOLD, 759, 933, 819, 948)
    text_fit(m, "RENDER", COND_BOLD, 944, 933, 1012, 948)
    lm = m.canvas()
    shadow(img, lm, 0.5, 1.0, 0.7, 0.8)
    paint(img, TEXT_GREY, lm)
    for dx, dy in [(953, 266), (952, 434), (792, 969), (978, 969)]:
        dm = circle_mask(dx, dy, 4.5)
        shadow(img, dm, 0.5, 1.0, 0.8, 0.8)
        paint(img, (150, 152, 156), dm)
        paint(img, (225, 227, 230), scale_mask(circle_mask(dx - 1.2, dy - 1.4, 1.8), 0.6))

    out = reduce_rgb(img)
    out.paste(knob_rgba, (0, 0), knob_rgba)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "editor", "artwork")
    os.makedirs(out_dir, exist_ok=True)

    knob_img, knob_alpha = knob_image()
    knob = finish_rgba(knob_img, knob_alpha, KNOB_REGION)
    images = {
        "imagen base.png": background(knob),
        "knob.png": knob,
        "switch mixing.png": switch(False, True),
        "switch pitch down.png": switch(True, False),
        "switch pitch up.png": switch(True, True),
        "switch render.png": switch(False, False),
        "donate.png": donate(),
        "youtube.png": youtube(),
    }
    for name, im in images.items():
        im.save(os.path.join(out_dir, name), optimize=False, compress_level=9)


if __name__ == "__main__":
    main()
