#!/usr/bin/python3
"""Checks the editor's eight artwork images against what the editor's code
relies on: formats, transparent regions, the knob disc and its scale. The
layout's figures are the editor's own, as the generator reads them from its
header.

Usage: test_artwork.py --artwork DIR --generator SCRIPT [unittest names...]
"""

import argparse
import importlib
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

ARTWORK = None
GENERATOR = None
DESIGN = None  # the generator's module, with the figures of the editor's header


def images():
    """file name -> (PNG colour type, region outside which alpha is 0 as x0, y0, x1, y1
    with x1, y1 exclusive, box the visible part should fill within 2 units)"""
    knob, direction, mode = DESIGN.KNOB_REGION, DESIGN.DIRECTION_RECT, DESIGN.MODE_RECT
    return {
        "imagen base.png": (2, None, None),
        "knob.png": (6, knob, knob),
        "switch mixing.png": (6, mode, mode),
        "switch pitch down.png": (6, direction, direction),
        "switch pitch up.png": (6, direction, direction),
        "switch render.png": (6, mode, mode),
        "donate.png": (6, DESIGN.DONATE_REGION, (30, 959, 230, 1047)),
        "youtube.png": (6, DESIGN.YOUTUBE_REGION, (27, 38, 83, 77)),
    }


def load(name, folder=None):
    return Image.open(os.path.join(folder or ARTWORK, name))


def is_light_grey(p):
    return min(p[:3]) >= 150 and max(p[:3]) - min(p[:3]) <= 30


def is_orange(p):
    return p[0] >= 200 and 60 <= p[1] <= 170 and p[2] <= 90


def bright_centroid(im, box):
    """Centroid of the bright chrome pixels of an RGBA image inside box."""
    sx = sy = n = 0
    px = im.load()
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            p = px[x, y]
            if p[3] == 255 and sum(p[:3]) >= 3 * 200:
                sx += x + 0.5
                sy += y + 0.5
                n += 1
    return sx / n, sy / n


class ArtworkTest(unittest.TestCase):
    def test_regenerated_pixels_match(self):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([sys.executable, GENERATOR, tmp], check=True)
            for name in images():
                with self.subTest(image=name):
                    fresh, committed = load(name, tmp), load(name)
                    self.assertEqual(fresh.mode, committed.mode)
                    self.assertEqual(fresh.size, committed.size)
                    self.assertTrue(fresh.tobytes() == committed.tobytes(), "pixels differ: regenerate the artwork")

    def test_formats(self):
        for name, (colour_type, _, _) in images().items():
            with self.subTest(image=name):
                with open(os.path.join(ARTWORK, name), "rb") as f:
                    head = f.read(33)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(head[12:16], b"IHDR")
                width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", head[16:29])
                self.assertEqual((width, height), (DESIGN.SIZE, DESIGN.SIZE))
                self.assertEqual(depth, 8)
                self.assertEqual(ctype, colour_type)
                self.assertEqual(interlace, 0)

    def test_alpha_zero_outside_regions(self):
        for name, (_, region, shape) in images().items():
            if region is None:
                continue
            with self.subTest(image=name):
                bbox = load(name).getchannel("A").getbbox()
                self.assertIsNotNone(bbox)
                self.assertTrue(all(bbox[i] >= region[i] for i in (0, 1)), bbox)
                self.assertTrue(all(bbox[i] <= region[i] for i in (2, 3)), bbox)
                for i in range(4):
                    self.assertLessEqual(abs(bbox[i] - shape[i]), 2, bbox)

    def test_knob_disc_is_round_on_the_pivot(self):
        alpha = load("knob.png").getchannel("A").load()
        cx, cy = DESIGN.KNOB_CENTRE
        radius = DESIGN.KNOB_RADIUS
        x0, y0, x1, y1 = DESIGN.KNOB_REGION
        opaque = 0
        for y in range(y0 - 6, y1 + 6):
            for x in range(x0 - 6, x1 + 6):
                a = alpha[x, y]
                # nearest point of the pixel's square to the pivot
                nx = min(max(cx, x), x + 1) - cx
                ny = min(max(cy, y), y + 1) - cy
                if a:
                    self.assertLessEqual(nx * nx + ny * ny, radius * radius, (x, y))
                # mirror images about the pivot's vertical and horizontal lines
                self.assertEqual(a, alpha[round(2 * cx) - 1 - x, y], (x, y))
                self.assertEqual(a, alpha[x, round(2 * cy) - 1 - y], (x, y))
                opaque += a == 255
        self.assertAlmostEqual(opaque / (math.pi * radius * radius), 1.0, delta=0.01)

    def test_knob_matches_background(self):
        knob = load("knob.png")
        base = load("imagen base.png")
        kp, bp = knob.load(), base.load()
        x0, y0, x1, y1 = DESIGN.KNOB_REGION
        compared = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                k = kp[x, y]
                if k[3] == 255:
                    self.assertEqual(k[:3], bp[x, y], (x, y))
                    compared += 1
        self.assertGreater(compared, 190000)

    def test_knob_pointer_points_straight_up(self):
        px = load("knob.png").load()
        xs = [x + 0.5 for y in range(395, 440) for x in range(520, 550) if is_orange(px[x, y])]
        ys = [y + 0.5 for y in range(380, 460) for x in range(520, 550) if is_orange(px[x, y])]
        self.assertGreater(len(xs), 60)
        self.assertAlmostEqual(sum(xs) / len(xs), DESIGN.KNOB_CENTRE[0], delta=0.25)
        self.assertGreaterEqual(min(ys), 399)
        self.assertLessEqual(max(ys), 436)

    def test_scale_numbers_sit_at_the_knob_angles(self):
        px = load("imagen base.png").load()
        cx, cy = DESIGN.KNOB_CENTRE

        def light_pixels_near(deg, radius, half):
            ex = cx + radius * math.sin(math.radians(deg))
            ey = cy - radius * math.cos(math.radians(deg))
            found = []
            for y in range(int(ey - half), int(ey + half) + 1):
                for x in range(int(ex - half), int(ex + half) + 1):
                    if is_light_grey(px[x, y]):
                        found.append((x + 0.5, y + 0.5))
            return found

        for step, deg in enumerate(DESIGN.KNOB_ANGLES):
            with self.subTest(step=step):
                pts = light_pixels_near(deg, 316, 24)
                self.assertGreater(len(pts), 40)
                mx = sum(p[0] for p in pts) / len(pts) - cx
                my = sum(p[1] for p in pts) / len(pts) - cy
                angle = math.degrees(math.atan2(mx, -my)) % 360.0
                diff = (angle - deg + 180.0) % 360.0 - 180.0
                self.assertLess(abs(diff), 1.5, angle)
                radius = math.hypot(mx, my)
                self.assertGreaterEqual(radius, 308.0)
                self.assertLessEqual(radius, 324.0)

        for deg in (165, 172, 180, 188, 195):
            with self.subTest(bottom_gap=deg):
                self.assertEqual(light_pixels_near(deg, 316, 14), [])

    def test_levers_point_towards_their_labels(self):
        up = bright_centroid(load("switch pitch up.png"), DESIGN.DIRECTION_RECT)
        down = bright_centroid(load("switch pitch down.png"), DESIGN.DIRECTION_RECT)
        self.assertLess(up[1] + 10, down[1])
        mixing = bright_centroid(load("switch mixing.png"), DESIGN.MODE_RECT)
        render = bright_centroid(load("switch render.png"), DESIGN.MODE_RECT)
        self.assertLess(mixing[0] + 10, render[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--artwork", required=True)
    parser.add_argument("--generator", required=True)
    args, rest = parser.parse_known_args()
    ARTWORK = args.artwork
    GENERATOR = args.generator
    sys.path.insert(0, os.path.dirname(os.path.abspath(GENERATOR)))
    DESIGN = importlib.import_module(os.path.splitext(os.path.basename(GENERATOR))[0])
    unittest.main(argv=[sys.argv[0]] + rest)
