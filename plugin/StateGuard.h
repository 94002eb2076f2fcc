#pragma once

#include <juce_core/juce_core.h>

/** Checks on a saved-state text before JUCE's XML parser reads it. The parser
    recurses once per nested element, so a few thousand nested elements
    overflow a host thread's stack; entities, declared or not, can carry more
    elements; a truncated UTF-8 sequence makes it step past the end of the
    text; and the framework's number parser overflows on a long exponent.
    Pure functions, safe on any thread.
*/
namespace StateGuard
{
/** The largest state block accepted, in bytes. */
constexpr int maxBlockBytes = 1 << 20;

/** The deepest element nesting accepted; the root element is level 1. */
constexpr int maxNesting = 32;

/** The longest parameter value accepted, in characters. */
constexpr int maxNumberLength = 24;

/** True when the text, numBytes of UTF-8 (ending early at a zero byte),
    is valid UTF-8 and one XML element (with the usual prolog) that nests no
    deeper than maxNesting, with no document type declaration and only the
    predefined and numeric character references. Every "value" attribute of
    the root's children, which the framework reads as a parameter's number,
    must be a plain decimal: an optional minus, digits, and optionally a point
    and more digits, at most maxNumberLength characters. The scan follows the
    parser's own reading of the text, character for character; anything the
    parser would read differently from plain XML is refused. Text after the
    root element is ignored, as the parser ignores it. */
bool isSafeToParse (const char* utf8, int numBytes);
} // namespace StateGuard
