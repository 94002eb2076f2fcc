#include "StateGuard.h"

#include <set>
#include <utility>

namespace StateGuard
{
namespace
{
    // Walks the text the way juce::XmlDocument does, without recursion. Every
    // method returns false where the text leaves plain XML, so that the
    // parser can never see more nesting than the walk counted.
    class Scanner
    {
    public:
        explicit Scanner (juce::String textToScan) : text (std::move (textToScan)), p (text.getCharPointer()) {}

        bool run()
        {
            if (! skipSpace())
                return false;

            if (startsWith ("<!DOCTYPE") || *p != '<')
                return false;

            int depth = 0;

            for (;;)
            {
                // p is at the '<' of a start tag.
                ++p;

                if (! skipSpace() || ! isNameChar (*p) || depth >= maxNesting)
                    return false;

                skipName();
                bool opened = false;

                // The root's children carry the parameters' values.
                if (! readAttributes (opened, depth == 1))
                    return false;

                if (opened)
                    ++depth;
                else if (depth == 0)
                    return true;

                // Content up to the next start tag, closing tags on the way.
                for (;;)
                {
                    if (! skipSpace (false))
                        return false;

                    const auto c = *p;

                    if (c == 0)
                        return false;

                    if (c == '<')
                    {
                        if (p[1] == '/')
                        {
                            const auto end = p.indexOf ((juce::juce_wchar) '>');

                            if (end < 0)
                                return false;

                            p += end + 1;

                            if (--depth == 0)
                                return true;

                            continue;
                        }

                        if (p[1] == '!' && juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                        {
                            p += 9;

                            if (! skipPast ("]]>"))
                                return false;

                            continue;
                        }

                        break;
                    }

                    if (! readText())
                        return false;
                }
            }
        }

    private:
        static bool isNameChar (juce::juce_wchar c) noexcept
        {
            if (c < 160)
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || c == '_' || c == '-' || c == ':' || c == '.';

            return juce::CharacterFunctions::isLetterOrDigit (c);
        }

        bool startsWith (const char* ascii) const
        {
            const juce::CharPointer_ASCII prefix (ascii);
            return juce::CharacterFunctions::compareUpTo (p, prefix, (int) prefix.length()) == 0;
        }

        bool skipPast (const char* ascii)
        {
            const auto index = p.indexOf (juce::CharPointer_ASCII (ascii));

            if (index < 0)
                return false;

            p += index + (int) juce::CharPointer_ASCII (ascii).length();
            return true;
        }

        void skipName()
        {
            while (isNameChar (*p))
                ++p;
        }

        // White space, comments and processing instructions, which the
        // parser skips between all tokens. Inside an element's content an
        // instruction followed by text sends the parser into an endless
        // loop, so there instructions are refused.
        bool skipSpace (bool instructionsAllowed = true)
        {
            for (;;)
            {
                p.incrementToEndOfWhitespace();

                if (*p == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-')
                {
                    p += 4;

                    if (! skipPast ("-->"))
                        return false;

                    continue;
                }

                if (*p == '<' && p[1] == '?')
                {
                    if (! instructionsAllowed)
                        return false;

                    p += 2;

                    if (! skipPast ("?>"))
                        return false;

                    continue;
                }

                return true;
            }
        }

        // After a tag name: attributes, then "/>" (opened = false) or ">".
        // A repeated name is refused: the tree built from the element would
        // bind a parameter to the first value and save the last. With
        // isParameter, a "value" must be a plain decimal.
        bool readAttributes (bool& opened, bool isParameter)
        {
            std::set<juce::String> names;

            for (;;)
            {
                if (! skipSpace())
                    return false;

                const auto c = *p;

                if (c == '/' && p[1] == '>')
                {
                    p += 2;
                    opened = false;
                    return true;
                }

                if (c == '>')
                {
                    ++p;
                    opened = true;
                    return true;
                }

                if (! isNameChar (c))
                    return false;

                const auto nameStart = p;
                skipName();

                const juce::String name (nameStart, p);

                if (! names.insert (name).second)
                    return false;

                if (! skipSpace() || *p != '=')
                    return false;

                ++p;

                if (! skipSpace())
                    return false;

                const auto quote = *p;

                if (quote != '"' && quote != '\'')
                    return false;

                ++p;
                const auto valueStart = p;

                for (;;)
                {
                    const auto v = *p;

                    if (v == 0)
                        return false;

                    if (v == quote)
                    {
                        if (isParameter && name == "value" && ! isPlainDecimal (valueStart, p))
                            return false;

                        ++p;
                        break;
                    }

                    if (v == '&')
                    {
                        if (! readReference())
                            return false;
                    }
                    else
                    {
                        ++p;
                    }
                }
            }
        }

        // An optional minus, digits, and optionally a point and more digits,
        // at most maxNumberLength characters: what our own save writes, and
        // nothing that the framework's number parser could read past its
        // limits (exponents, hexadecimal, names, spaces).
        static bool isPlainDecimal (juce::String::CharPointerType v, juce::String::CharPointerType end)
        {
            if (end.getAddress() - v.getAddress() > maxNumberLength)
                return false;

            if (*v == '-')
                ++v;

            auto digits = [&v]
            {
                int count = 0;

                for (; *v >= '0' && *v <= '9'; ++v)
                    ++count;

                return count;
            };

            if (digits() == 0)
                return false;

            if (*v == '.')
            {
                ++v;

                if (digits() == 0)
                    return false;
            }

            return v == end;
        }

        // Character data up to the next tag; comments inside it are skipped.
        bool readText()
        {
            for (;;)
            {
                const auto c = *p;

                if (c == 0)
                    return false;

                if (c == '<')
                {
                    if (p[1] == '!' && p[2] == '-' && p[3] == '-')
                    {
                        p += 4;

                        if (! skipPast ("-->"))
                            return false;

                        continue;
                    }

                    return true;
                }

                if (c == '&')
                {
                    if (! readReference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
        }

        // A predefined entity (any letter case, as the parser reads them) or a
        // numeric reference of at most 8 hex or 12 decimal digits. The parser
        // would take any other name, up to the next ';' anywhere in the text,
        // as an entity and parse its name as markup.
        bool readReference()
        {
            ++p;

            for (auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const juce::CharPointer_ASCII entity (name);
                const auto length = (int) entity.length();

                if (p.compareIgnoreCaseUpTo (entity, length) == 0)
                {
                    p += length;
                    return true;
                }
            }

            if (*p != '#')
                return false;

            ++p;
            const auto hex = (*p == 'x' || *p == 'X');
            const auto maxDigits = hex ? 8 : 12;

            if (hex)
                ++p;

            int digits = 0;

            for (; *p != ';'; ++p, ++digits)
            {
                const auto isDigit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0
                                         : (*p >= '0' && *p <= '9');

                if (! isDigit || digits == maxDigits)
                    return false;
            }

            ++p;
            return digits > 0;
        }

        const juce::String text;
        juce::String::CharPointerType p;
    };
} // namespace

bool isSafeToParse (const char* utf8, int numBytes)
{
    // Valid UTF-8 keeps every step of the scan and of the parser inside the
    // text: a lead byte is always followed by its continuation bytes.
    if (! juce::CharPointer_UTF8::isValidString (utf8, numBytes))
        return false;

    return Scanner (juce::String::fromUTF8 (utf8, numBytes)).run();
}
} // namespace StateGuard
