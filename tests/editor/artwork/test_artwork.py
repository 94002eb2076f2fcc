#!/usr/bin/python3
"""Checks the editor's eight artwork images against what the editor's code
relies on: formats, transparent regions, the knob disc and its scale.

Usage: test_artwork.py --artwork DIR --generator SCRIPT [unittest names...]
"""

import argparse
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

SIZE = 1080
PIVOT = (534.5, 638.0)
KNOB_RADIUS = 252.0
KNOB_ANGLES = [0, 25, 51, 76, 102, 127, 152, 207, 230, 259, 281, 307, 333]

# file name -> (PNG colour type, region outside which alpha is 0 as x0, y0, x1, y1
# with x1, y1 exclusive, box the visible part should fill within 2 units)
IMAGES = {
    "imagen base.png": (2, None, None),
    "knob.png": (6, (282, 386, 787, 890), (282, 386, 787, 890)),
    "switch mixing.png": (6, (820, 950, 960, 1012), (820, 950, 960, 1012)),
    "switch pitch down.png": (6, (920, 280, 990, 425), (920, 280, 990, 425)),
    "switch pitch up.png": (6, (920, 280, 990, 425), (920, 280, 990, 425)),
    "switch render.png": (6, (820, 950, 960, 1012), (820, 950, 960, 1012)),
    "donate.png": (6, (0, 880, 260, 1080), (30, 959, 230, 1047)),
    "youtube.png": (6, (0, 0, 120, 120), (27, 38, 83, 77)),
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
            for name in IMAGES:
                with self.subTest(image=name):
                    fresh, committed = load(name, tmp), load(name)
                    self.assertEqual(fresh.mode, committed.mode)
                    self.assertEqual(fresh.size, committed.size)
                    self.assertTrue(fresh.tobytes() == committed.tobytes(), "pixels differ: regenerate the artwork")

    def test_formats(self):
        for name, (colour_type, _, _) in IMAGES.items():
            with self.subTest(image=name):
                with open(os.path.join(ARTWORK, name), "rb") as f:
                    head = f.read(33)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(head[12:16], b"IHDR")
                width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", head[16:29])
                self.assertEqual((width, height), (SIZE, SIZE))
                self.assertEqual(depth, 8)
                self.assertEqual(ctype, colour_type)
                self.assertEqual(interlace, 0)

    def test_alpha_zero_outside_regions(self):
        for name, (_, region, shape) in IMAGES.items():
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
        cx, cy = PIVOT
        opaque = 0
        for y in range(380, 896):
            for x in range(276, 794):
                a = alpha[x, y]
                # nearest point of the pixel's square to the pivot
                nx = min(max(cx, x), x + 1) - cx
                ny = min(max(cy, y), y + 1) - cy
                if a:
                    self.assertLessEqual(nx * nx + ny * ny, KNOB_RADIUS * KNOB_RADIUS, (x, y))
                # mirror images about the pivot's vertical and horizontal lines
                self.assertEqual(a, alpha[1068 - x, y], (x, y))
                self.assertEqual(a, alpha[x, 1275 - y], (x, y))
                opaque += a == 255
        self.assertAlmostEqual(opaque / (math.pi * KNOB_RADIUS * KNOB_RADIUS), 1.0, delta=0.01)

    def test_knob_matches_background(self):
        knob = load("knob.png")
        base = load("imagen base.png")
        kp, bp = knob.load(), base.load()
        compared = 0
        for y in range(380, 896):
            for x in range(276, 794):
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
        self.assertAlmostEqual(sum(xs) / len(xs), PIVOT[0], delta=0.25)
        self.assertGreaterEqual(min(ys), 399)
        self.assertLessEqual(max(ys), 436)

    def test_scale_numbers_sit_at_the_knob_angles(self):
        px = load("imagen base.png").load()
        cx, cy = PIVOT

        def light_pixels_near(deg, radius, half):
            ex = cx + radius * math.sin(math.radians(deg))
            ey = cy - radius * math.cos(math.radians(deg))
            found = []
            for y in range(int(ey - half), int(ey + half) + 1):
                for x in range(int(ex - half), int(ex + half) + 1):
                    if is_light_grey(px[x, y]):
                        found.append((x + 0.5, y + 0.5))
            return found

        for step, deg in enumerate(KNOB_ANGLES):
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
        up = bright_centroid(load("switch pitch up.png"), (920, 280, 990, 425))
        down = bright_centroid(load("switch pitch down.png"), (920, 280, 990, 425))
        self.assertLess(up[1] + 10, down[1])
        mixing = bright_centroid(load("switch mixing.png"), (820, 950, 960, 1012))
        render = bright_centroid(load("switch render.png"), (820, 950, 960, 1012))
        self.assertLess(mixing[0] + 10, render[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--artwork", required=True)
    parser.add_argument("--generator", required=True)
    args, rest = parser.parse_known_args()
    ARTWORK = args.artwork
    GENERATOR = args.generator
    unittest.main(argv=[sys.argv[0]] + rest)
