#pragma once

// The editor's design: a square of 1080 units, origin top left, in which every
// artwork image is drawn at one pixel per unit, and the places in it that the
// code relies on. A window W pixels wide shows n units as W × fraction (n)
// pixels, in single precision, truncated to whole pixels.
//
// scripts/make_artwork.py draws the images from the figures here, reading each
// `constexpr <type> <name> = <number>;` and `constexpr <type> <name> { <numbers> };`
// line, so keep every figure on one line in one of those two forms.

#include <array>

namespace Artwork
{
/** A rectangle in design units. */
struct Area
{
    int x, y, width, height;
};

constexpr int designSize = 1080;

/** One unit as a fraction of the width: 1 / 1080 rounded to float. */
constexpr float unit = 1.0f / (float) designSize;

/** n units as a fraction of the width, n × unit, with the unit rounded first. */
constexpr float fraction (float n) { return n * unit; }

// The centre of the knob disc, about which the knob turns, and its radius.
constexpr float pivotX = 534.5f;
constexpr float pivotY = 638.0f;
constexpr float knobRadius = 252.0f;

// The knob takes the mouse within this distance of the pivot: the disc and the
// scale numbers printed round it.
constexpr float hitRadius = 337.5f;

// Knob angle in degrees, clockwise from straight up, for each step 0 to 12. The
// scale printed on the panel sits at these angles; they follow no formula.
constexpr std::array<float, 13> stepAngles { 0.0f, 25.0f, 51.0f, 76.0f, 102.0f, 127.0f, 152.0f, 207.0f, 230.0f, 259.0f, 281.0f, 307.0f, 333.0f };

/** π × (1 / 180) with both rounded to float first: the knob's turn per degree. */
constexpr float degreesToRadians = 3.14159265358979323846f * (1.0f / 180.0f);

// Each switch picture fills its rectangle, and its invisible toggle lies over it.
constexpr Area directionSwitch { 920, 280, 70, 145 };
constexpr Area modeSwitch { 820, 950, 140, 62 };

// The part of its image each badge shows. The donation badge is shown at half
// the design scale, the video-channel badge at the design scale.
constexpr Area donateCutOut { 0, 880, 260, 200 };
constexpr Area youtubeCutOut { 0, 0, 120, 120 };
constexpr float donateBadgeScale = 0.5f;
} // namespace Artwork
