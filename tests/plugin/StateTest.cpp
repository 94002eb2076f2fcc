/*
 * Tests how TarnellAudioProcessor saves and restores its parameters as a binary block: the four
 * bytes "VC2!", a little-endian 32-bit length, XML text, then a zero byte. The helpers in the
 * anonymous namespace build such blocks by hand, move parameters away from their defaults and
 * restore. Each test then reads the parameters back to see whether a block was taken or refused.
 * Table-driven cases cover the framing, the XML shape, value formats, nesting depth and size, and
 * the last test restores on a thread with a 1 MiB stack.
 */
#include "../common/ProcessorTesting.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The trailing space matches what the processor's own save writes between the declaration and the
// root element.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// The string is built with the block's explicit size, so the trailing zero byte and any embedded
// zeros are kept.
std::string savedText (TarnellAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Writes the length least significant byte first into bytes 4 to 7, so 164 becomes a4 00 00 00;
// the string must already hold at least 8 bytes.
void putLength (std::string& block, std::uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        block[(size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xff);
}

/** A state block around text: magic, length, text, zero byte. */
std::string block (const std::string& text)
{
    std::string out = "VC2!....";
    // The length counts only the text, not the 8 leading bytes or the final zero, so the whole
    // block is length + 9 bytes.
    putLength (out, (std::uint32_t) text.size());
    return out + text + '\0';
}

// Other root names are passed in to check how the restore treats the root's name.
std::string parameters (const std::string& children, const std::string& root = "Parameters")
{
    return header + "<" + root + ">" + children + "</" + root + ">";
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

std::string allThree (const std::string& direction, const std::string& semitones, const std::string& mode)
{
    // This order matches the order in which the processor's save writes the parameters, so saved
    // text can be compared directly.
    return param ("DIRECTION", direction) + param ("MODE", mode) + param ("SEMITONES", semitones);
}

// Wraps the content in that many <a> elements; with zero levels it returns the content unchanged.
std::string nested (int levels, const std::string& inside)
{
    std::string out;
    for (int i = 0; i < levels; ++i)
        out += "<a>";
    out += inside;
    for (int i = 0; i < levels; ++i)
        out += "</a>";
    return out;
}

void set (TarnellAudioProcessor& processor, const char* id, int value)
{
    ProcessorTesting::setParameter (processor, id, (float) value);
}

int get (const TarnellAudioProcessor& processor, const char* id)
{
    return ProcessorTesting::parameterValue (processor, id);
}

/** A processor whose parameters are away from their defaults (DIRECTION 1,
    SEMITONES 3, MODE 1), so that a refused restore shows. */
void setNonDefault (TarnellAudioProcessor& processor)
{
    set (processor, "DIRECTION", 1);
    set (processor, "SEMITONES", 3);
    set (processor, "MODE", 1);
}

void restore (TarnellAudioProcessor& processor, const std::string& bytes)
{
    processor.setStateInformation (bytes.data(), (int) bytes.size());
}
} // namespace

//==============================================================================
TEST (State, NewProcessorSavesTheDefaultBlock)
{
    TarnellAudioProcessor processor;
    // The text is 39 header bytes, 12 for the opening tag, 35 + 30 + 35 for the three PARAMs and
    // 13 for the closing tag, so 164 bytes (0xa4); with 8 leading bytes and the zero this gives
    // 173.
    const auto text = header + "<Parameters>" + allThree ("0.0", "0.0", "0.0") + "</Parameters>";
    // The explicit length of 8 keeps the three zero bytes that would otherwise end the literal.
    const auto expected = std::string ("VC2!\xa4\0\0\0", 8) + text + '\0';

    ASSERT_EQ (expected.size(), 173u);
    EXPECT_EQ (savedText (processor), expected);
}

TEST (State, LengthFieldIsTheSizeLessNine)
{
    TarnellAudioProcessor processor;

    auto check = [&processor]
    {
        const auto saved = savedText (processor);
        ASSERT_GT (saved.size(), 9u);
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= (std::uint32_t) (unsigned char) saved[(size_t) (4 + i)] << (8 * i);

        EXPECT_EQ (length, saved.size() - 9);
        EXPECT_EQ (saved.back(), '\0');
    };

    check();
    set (processor, "SEMITONES", 7);
    set (processor, "DIRECTION", 1);
    check();
    // Values are saved with one decimal place, and MODE, left untouched, still saves as 0.0.
    EXPECT_NE (savedText (processor).find (param ("DIRECTION", "1.0") + param ("MODE", "0.0") + param ("SEMITONES", "7.0")), std::string::npos);

    // A restored block with an escaped attribute and nested elements must still save with correct
    // framing.
    restore (processor, block (parameters (allThree ("1", "12", "1") + "<Extra note=\"&amp; more\">" + nested (5, "") + "</Extra>")));
    check();
}

//==============================================================================
// Every case starts from DIRECTION 1, SEMITONES 3, MODE 1; refused blocks leave
// exactly that.
TEST (State, RestoreCases)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int direction, semitones, mode;
        std::vector<std::string> savedAfter; // found in the next saved block
    };

    // Every field differs from the 1, 3, 1 start, so an accepted valid block shows in all three
    // parameters.
    const auto valid = block (parameters (allThree ("0.0", "5.0", "0.0")));

    // Only the length bytes change; the text and the final zero stay as they were.
    auto withLength = [] (std::string bytes, std::uint32_t length)
    {
        putLength (bytes, length);
        return bytes;
    };

    auto withMagic = [] (std::string bytes, const char* magic)
    {
        bytes.replace (0, 4, magic);
        return bytes;
    };

    // Per the table, a length past the end of the block and a missing final zero are still
    // accepted, while a length that cuts the text is refused. 6.5 gives 6 and 7.5 gives 8, -3
    // gives 0 and 12.7 gives 12. With duplicate ids the later value wins, and the root may be
    // "parameters" in any case. Parsing stops at 32 levels of nesting counting the root, so 31 <a>
    // levels pass and 32 are refused.
    const Case table[] = {
        { "valid", valid, 0, 5, 0, {} },
        { "empty", "", 1, 3, 1, {} },
        { "8 bytes", valid.substr (0, 8), 1, 3, 1, {} },
        { "wrong magic", withMagic (valid, "VC3!"), 1, 3, 1, {} },
        { "length 0", withLength (valid, 0), 1, 3, 1, {} },
        { "length FFFFFFFF", withLength (valid, 0xffffffff), 1, 3, 1, {} },
        { "length beyond the block", withLength (valid, 100000), 0, 5, 0, {} },
        { "length cutting the text", withLength (valid, 100), 1, 3, 1, {} },
        { "no terminating zero", valid.substr (0, valid.size() - 1), 0, 5, 0, {} },
        { "not XML", block ("this is not XML"), 1, 3, 1, {} },
        { "lower-case root", block (parameters (allThree ("0", "6", "0"), "parameters")), 0, 6, 0, { "<parameters><PARAM" } },
        { "other root", block (parameters (allThree ("0", "6", "0"), "Params")), 1, 3, 1, {} },
        { "12.7", block (parameters (allThree ("1", "12.7", "1"))), 1, 12, 1, {} },
        { "6.5", block (parameters (allThree ("1", "6.5", "1"))), 1, 6, 1, {} },
        { "7.5", block (parameters (allThree ("1", "7.5", "1"))), 1, 8, 1, {} },
        { "-3", block (parameters (allThree ("1", "-3", "1"))), 1, 0, 1, {} },
        { "DIRECTION 2", block (parameters (allThree ("2", "3", "1"))), 1, 3, 1, {} },
        { "repeated attribute", block (parameters ("<PARAM id=\"DIRECTION\" value=\"1\" value=\"0\"/>" + param ("MODE", "1") + param ("SEMITONES", "9"))), 1, 3, 1, {} },
        { "duplicate ids", block (parameters (allThree ("1", "4", "1") + param ("SEMITONES", "9"))), 1, 9, 1, {} },
        { "missing value", block (parameters ("<PARAM id=\"DIRECTION\"/>" + param ("MODE", "1") + param ("SEMITONES", "3"))), 0, 3, 1, {} },
        // The framework gives a parameter that the block does not name its default.
        { "MODE not named", block (parameters (param ("DIRECTION", "1") + param ("SEMITONES", "4"))), 1, 4, 0, {} },
        { "extra attributes and children",
          block (header + "<Parameters look=\"dark\" size=\"2\">" + allThree ("1", "2", "1") + "<Extra x=\"&amp;\"><Inner/></Extra><PARAM id=\"OTHER\" value=\"3\"/></Parameters>"),
          1,
          2,
          1,
          { "<Parameters look=\"dark\" size=\"2\"><PARAM", "<Extra x=\"&amp;\"><Inner/></Extra><PARAM id=\"OTHER\" value=\"3\"/></Parameters>" } },
        { "32 levels", block (parameters (allThree ("1", "10", "1") + nested (31, ""))), 1, 10, 1, { nested (30, "<a/>") } },
        { "33 levels", block (parameters (allThree ("1", "10", "1") + nested (32, ""))), 1, 3, 1, {} },
        { "over 1 MiB", block (parameters (allThree ("1", "10", "1")) + std::string (1 << 20, ' ')), 1, 3, 1, {} },
        { "document type", block (header + "<!DOCTYPE Parameters [<!ENTITY e \"x\">]><Parameters>" + allThree ("1", "10", "1") + "</Parameters>"), 1, 3, 1, {} },
        { "UTF-8 text", block (parameters (allThree ("1", "10", "1") + "<Extra x=\"\xc3\xa9\"/>")), 1, 10, 1, { "<Extra x=\"&#233;\"/>" } },
        { "invalid UTF-8", block (parameters (allThree ("1", "10", "1") + "<Extra x=\"\xf0\"/>")), 1, 3, 1, {} },
        { "instruction in content", block (parameters (allThree ("1", "10", "1") + "<?x?>text")), 1, 3, 1, {} },
        { "unknown entity", block (parameters (allThree ("1", "10", "1") + "<Extra x=\"&e;\"/>")), 1, 3, 1, {} },
    };

    // A fresh processor per case keeps one case's outcome from reaching the next.
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        TarnellAudioProcessor processor;
        setNonDefault (processor);

        restore (processor, c.bytes);
        EXPECT_EQ (get (processor, "DIRECTION"), c.direction);
        EXPECT_EQ (get (processor, "SEMITONES"), c.semitones);
        EXPECT_EQ (get (processor, "MODE"), c.mode);

        // On failure the whole saved text is printed alongside the missing fragment.
        for (const auto& part : c.savedAfter)
            EXPECT_NE (savedText (processor).find (part), std::string::npos) << savedText (processor);
    }
}

// The framework reads a parameter's value with a number parser that
// overflows on long exponents; only plain decimals, as our own save writes
// them, reach it. Every case starts from DIRECTION 1, SEMITONES 3, MODE 1 and
// restores DIRECTION 0 and MODE 0 besides the value.
TEST (State, ValuesOtherThanPlainDecimalsAreRefused)
{
    // No accepted case expects -1, so it can mark a refused block.
    constexpr int refused = -1;

    struct Case
    {
        std::string name, children;
        int semitones; // refused: the whole block is ignored
    };

    // DIRECTION and MODE are 0 so that an accepted block shows in all three parameters.
    auto semitones = [] (const std::string& value)
    { return allThree ("0", value, "0"); };

    // A value attribute on any direct child of the root is checked, even on a non-PARAM element,
    // while a grandchild's value is not; -0.0 is accepted and reads back as 0.
    const Case table[] = {
        { "1e3099999999", semitones ("1e3099999999"), refused },
        { "0x10", semitones ("0x10"), refused },
        { "1e5", semitones ("1e5"), refused },
        { "leading space", semitones (" 7"), refused },
        { "7abc", semitones ("7abc"), refused },
        { "inf", semitones ("inf"), refused },
        { "nan", semitones ("nan"), refused },
        { "400 digits", semitones (std::string (400, '9')), refused },
        { "-0.0", semitones ("-0.0"), 0 },
        { "12.0", semitones ("12.0"), 12 },
        { "7", semitones ("7"), 7 },
        { "character reference", semitones ("&#55;"), refused },
        { "MODE 1e5", allThree ("0", "7", "1e5"), refused },
        { "on another child", allThree ("0", "7", "0") + "<Extra value=\"1e5\"/>", refused },
        { "deeper down", allThree ("0", "7", "0") + "<Extra><Inner value=\"1e5\"/></Extra>", 7 },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        TarnellAudioProcessor processor;
        setNonDefault (processor);

        restore (processor, block (parameters (c.children)));
        // A refused block must leave all three start values, not only SEMITONES.
        const auto accepted = c.semitones != refused;
        EXPECT_EQ (get (processor, "DIRECTION"), accepted ? 0 : 1);
        EXPECT_EQ (get (processor, "SEMITONES"), accepted ? c.semitones : 3);
        EXPECT_EQ (get (processor, "MODE"), accepted ? 0 : 1);
    }
}

TEST (State, SavedBlockRestoresIntoANewProcessor)
{
    TarnellAudioProcessor source;
    set (source, "DIRECTION", 1);
    set (source, "SEMITONES", 11);
    set (source, "MODE", 1);

    // Restoring the saved block into a fresh processor must reproduce the values and, on saving
    // again, the identical bytes.
    TarnellAudioProcessor target;
    restore (target, savedText (source));
    EXPECT_EQ (get (target, "DIRECTION"), 1);
    EXPECT_EQ (get (target, "SEMITONES"), 11);
    EXPECT_EQ (get (target, "MODE"), 1);
    EXPECT_EQ (savedText (target), savedText (source));
}

// About 5,000 nested elements overflow a 1 MB stack inside the XML parser; the
// block must be refused before the parser sees it.
TEST (State, DeeplyNestedBlockIsRefusedOnASmallStack)
{
    // Runs the restore on its own thread whose stack is 1 << 20 bytes, so deep recursion would
    // exceed that stack rather than the test thread's.
    struct Restorer : juce::Thread
    {
        Restorer (TarnellAudioProcessor& p, std::string b) : juce::Thread ("restore", 1 << 20), processor (p), bytes (std::move (b)) {}

        void run() override
        {
            restore (processor, bytes);
        }

        TarnellAudioProcessor& processor;
        std::string bytes;
    };

    TarnellAudioProcessor processor;
    // SEMITONES is set to 3 so that a wrongly accepted block would show as 9.
    set (processor, "SEMITONES", 3);

    // Each level adds the 7 bytes "<a></a>", so 5000 levels add 35000 bytes, which the next check
    // relies on.
    const auto bytes = block (parameters (param ("SEMITONES", "9") + nested (5000, "")));
    ASSERT_GT (bytes.size(), 30000u);

    Restorer restorer (processor, bytes);
    ASSERT_TRUE (restorer.startThread());
    // The -1 timeout waits for the thread however long it takes.
    ASSERT_TRUE (restorer.waitForThreadToExit (-1));
    EXPECT_EQ (get (processor, "SEMITONES"), 3);
}
