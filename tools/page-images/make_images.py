#!/usr/bin/env python3
"""Draws the page's pictures and writes them as PNG files into resources/page/images.

Every picture is made of a few geometric shapes (discs, rings, strokes, polygons),
rendered with 4 x 4 supersampling for smooth edges and written with zlib, so the only
requirement is Python 3. Run it again after changing a shape:

    python3 tools/page-images/make_images.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # supersampling per axis


def hex_colour(text, alpha=1.0):
    text = text.lstrip('#')
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


class Canvas:
    """A straight-alpha RGBA picture; shapes are composited over what is there."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, inside, colour, bounds=None):
        """Composites colour wherever inside(x, y) holds, weighted by the covered share."""
        x0, y0, x1, y1 = bounds or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        step = 1.0 / SAMPLES
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(px + (sx + 0.5) * step, py + (sy + 0.5) * step):
                            hits += 1
                if hits:
                    self._over(px, py, colour, hits / (SAMPLES * SAMPLES))

    def _over(self, px, py, colour, coverage):
        r, g, b, a = colour
        a *= coverage
        dst = self.pixels[py * self.width + px]
        out_a = a + dst[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            dst[i] = (c * a + dst[i] * dst[3] * (1 - a)) / out_a
        dst[3] = out_a

    # --- shapes -------------------------------------------------------------------------

    def disc(self, cx, cy, radius, colour):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius, colour,
                  (cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1))

    def ring(self, cx, cy, radius, width, colour, start=None, end=None):
        """A circle's outline; with start and end (degrees, clockwise from 3 o'clock) an arc."""
        inner, outer = radius - width / 2, radius + width / 2

        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if d < inner or d > outer:
                return False
            if start is None:
                return True
            angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
            return (angle - start) % 360 <= (end - start) % 360

        self.fill(inside, colour, (cx - outer - 1, cy - outer - 1, cx + outer + 1, cy + outer + 1))

    def stroke(self, points, width, colour):
        """A polyline with round caps and joins."""
        half = width / 2
        segments = list(zip(points, points[1:]))

        def inside(x, y):
            for (ax, ay), (bx, by) in segments:
                dx, dy = bx - ax, by - ay
                length2 = dx * dx + dy * dy
                t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
                if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half * half:
                    return True
            return False

        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1))

    def capsule(self, a, b, radius, width, colour):
        """The outline of a pill shape around the segment a-b."""
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        inner, outer = radius - width / 2, radius + width / 2

        def inside(x, y):
            t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            d = math.hypot(x - ax - t * dx, y - ay - t * dy)
            return inner <= d <= outer

        self.fill(inside, colour, (min(ax, bx) - outer - 1, min(ay, by) - outer - 1,
                                   max(ax, bx) + outer + 1, max(ay, by) + outer + 1))

    def polygon(self, points, colour):
        def inside(x, y):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result

        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.fill(inside, colour, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        def inside(x, y):
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and x0 <= x <= x1 and y0 <= y <= y1

        self.fill(inside, colour, (x0 - 1, y0 - 1, x1 + 1, y1 + 1))

    # --- output -------------------------------------------------------------------------

    def png(self):
        rows = bytearray()
        for py in range(self.height):
            rows.append(0)  # filter: none
            for px in range(self.width):
                r, g, b, a = self.pixels[py * self.width + px]
                rows.extend(round(max(0.0, min(1.0, c)) * 255) for c in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack('>IIBBBBB', self.width, self.height, 8, 6, 0, 0, 0)  # 8-bit RGBA
        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) +
                chunk(b'IEND', b''))


# --- the pictures -------------------------------------------------------------------------

GREEN = hex_colour('#2fb36b')
RED = hex_colour('#e5484d')
BLUE = hex_colour('#2f7fe0')
GREY = hex_colour('#9aa5b4')
WHITE = hex_colour('#ffffff')


def passed():
    """A check mark on a green disc: a check that passed."""
    c = Canvas(18, 18)
    c.disc(9, 9, 8.5, GREEN)
    c.stroke([(5.0, 9.3), (7.9, 12.0), (13.0, 6.4)], 2.0, WHITE)
    return c


def failed():
    """A cross on a red disc: a check that failed."""
    c = Canvas(18, 18)
    c.disc(9, 9, 8.5, RED)
    c.stroke([(6.0, 6.0), (12.0, 12.0)], 2.0, WHITE)
    c.stroke([(12.0, 6.0), (6.0, 12.0)], 2.0, WHITE)
    return c


def information():
    """An "i" on a blue disc: a row that only shows a fact (system, browser version)."""
    c = Canvas(18, 18)
    c.disc(9, 9, 8.5, BLUE)
    c.disc(9, 5.4, 1.3, WHITE)
    c.stroke([(9, 8.3), (9, 13.2)], 2.1, WHITE)
    return c


def globe(colour):
    c = Canvas(20, 20)
    c.ring(10, 10, 7.6, 1.6, colour)
    c.stroke([(2.6, 10), (17.4, 10)], 1.4, colour)
    c.stroke([(10, 2.6), (10, 17.4)], 1.4, colour)
    # the meridian: an ellipse outline, as points
    points = [(10 + 3.6 * math.sin(math.radians(a)), 10 - 7.4 * math.cos(math.radians(a))) for a in range(0, 361, 10)]
    c.stroke(points, 1.3, colour)
    return c


def connected():
    """A globe in green: the computer reaches the internet."""
    return globe(GREEN)


def disconnected():
    """A grey globe struck through in red: no connection."""
    c = globe(GREY)
    c.stroke([(3.5, 16.5), (16.5, 3.5)], 3.4, WHITE)
    c.stroke([(3.5, 16.5), (16.5, 3.5)], 1.8, RED)
    return c


def shield():
    """The product's mark in the title bar: a white shield with a check mark."""
    c = Canvas(24, 24)
    outline = [(12, 2.0), (20.5, 5.0), (20.0, 13.0), (12, 22.0), (4.0, 13.0), (3.5, 5.0)]
    c.polygon(outline, WHITE)
    c.stroke([(8.0, 12.0), (11.0, 15.0), (16.5, 8.8)], 2.2, hex_colour('#1f6fc8'))
    return c


def nav_check(colour):
    """Navigation: check and repair (a magnifier over a tick)."""
    c = Canvas(20, 20)
    c.ring(8.5, 8.5, 5.8, 1.9, colour)
    c.stroke([(12.8, 12.8), (17.2, 17.2)], 2.4, colour)
    c.stroke([(6.0, 8.7), (7.9, 10.5), (11.2, 6.8)], 1.6, colour)
    return c


def nav_key(colour):
    """Navigation: USB key (a key)."""
    c = Canvas(20, 20)
    c.ring(6.5, 10, 3.6, 1.9, colour)
    c.stroke([(10.1, 10), (17.5, 10)], 1.9, colour)
    c.stroke([(14.5, 10), (14.5, 13.2)], 1.9, colour)
    c.stroke([(17.0, 10), (17.0, 12.6)], 1.9, colour)
    return c


def nav_link(colour):
    """Navigation: quick links (two chain links)."""
    c = Canvas(20, 20)
    c.capsule((4.8, 15.2), (9.2, 10.8), 2.9, 1.7, colour)
    c.capsule((10.8, 9.2), (15.2, 4.8), 2.9, 1.7, colour)
    return c


def nav_help(colour):
    """Navigation: questions and answers (a question mark in a ring)."""
    c = Canvas(20, 20)
    c.ring(10, 10, 8.0, 1.7, colour)
    c.ring(10, 7.8, 2.7, 1.8, colour, 180, 90)
    c.stroke([(10, 10.5), (10, 11.8)], 1.8, colour)
    c.disc(10, 14.6, 1.15, colour)
    return c


NAV_IDLE = hex_colour('#5b6b80')
NAV_ACTIVE = WHITE

PICTURES = {
    'true.png': passed,
    'false.png': failed,
    'info.png': information,
    'conn.png': connected,
    'disconn.png': disconnected,
    'logo.png': shield,
    'nav-check.png': lambda: nav_check(NAV_IDLE),
    'nav-check-on.png': lambda: nav_check(NAV_ACTIVE),
    'nav-ukey.png': lambda: nav_key(NAV_IDLE),
    'nav-ukey-on.png': lambda: nav_key(NAV_ACTIVE),
    'nav-link.png': lambda: nav_link(NAV_IDLE),
    'nav-link-on.png': lambda: nav_link(NAV_ACTIVE),
    'nav-help.png': lambda: nav_help(NAV_IDLE),
    'nav-help-on.png': lambda: nav_help(NAV_ACTIVE),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'resources', 'page', 'images')
    os.makedirs(out, exist_ok=True)
    for name, draw in PICTURES.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(draw().png())
    print(f'{len(PICTURES)} pictures written to {os.path.normpath(out)}')


if __name__ == '__main__':
    main()
