/*
 * Checks ValueFormats, which turns four bytes read from a device into text in one of seven entry
 * formats, and gives each entry's register count: one for 16-bit entries, two for 32-bit ones.
 * Bytes are taken most significant first, and 16-bit entries read only the first two. DecodeTable
 * runs each DecodeCases row with the C QLocale. Other tests change the QLocale, or through
 * CNumericLocale the C library's numeric locale, to show that the float text takes its separator
 * from the QLocale only.
 */
#include "core/ValueFormats.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// One row: an entry number from 0 to 6, four bytes and the text expected. For FF FE, entry 1 gives
// 0xFFFE = 65534, and entry 2 reads it as signed, 65534 - 65536 = -2. Hex entries put "$" before
// fixed-width upper-case digits, so 0A BC gives "$0ABC". Floats drop trailing zeros ("0.25"), keep
// up to ten significant digits ("0.1000000015") and write exponents without a plus sign or padding
// ("1E10").
struct DecodeCase {
    int entry;
    ReadValueBuffer bytes;
    const char* text;
};

// Bytes 3 and 4 carry noise for the 16-bit entries: they must not leak in.
const DecodeCase DecodeCases[] = {
    DecodeCase{0, {0x12, 0x34, 0xAA, 0x55}, "$1234"},
    DecodeCase{1, {0x12, 0x34, 0xAA, 0x55}, "4660"},
    DecodeCase{2, {0x12, 0x34, 0xAA, 0x55}, "4660"},
    DecodeCase{0, {0xFF, 0xFE, 0x12, 0x34}, "$FFFE"},
    DecodeCase{1, {0xFF, 0xFE, 0x12, 0x34}, "65534"},
    DecodeCase{2, {0xFF, 0xFE, 0x12, 0x34}, "-2"},
    DecodeCase{2, {0x80, 0x00, 0x00, 0x00}, "-32768"},
    DecodeCase{0, {0x00, 0x01, 0xFF, 0xFF}, "$0001"},
    DecodeCase{0, {0x0a, 0xbc, 0x00, 0x00}, "$0ABC"},
    DecodeCase{3, {0x12, 0x34, 0x56, 0x78}, "$12345678"},
    DecodeCase{4, {0x12, 0x34, 0x56, 0x78}, "305419896"},
    DecodeCase{5, {0x12, 0x34, 0x56, 0x78}, "305419896"},
    DecodeCase{6, {0x12, 0x34, 0x56, 0x78}, "5.690456614E-28"},
    DecodeCase{3, {0xFF, 0xFF, 0xFF, 0xFE}, "$FFFFFFFE"},
    DecodeCase{4, {0xFF, 0xFF, 0xFF, 0xFE}, "4294967294"},
    DecodeCase{5, {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
    DecodeCase{3, {0x00, 0x00, 0x0F, 0xA0}, "$00000FA0"},
    DecodeCase{4, {0x80, 0x00, 0x00, 0x00}, "2147483648"},
    DecodeCase{5, {0x80, 0x00, 0x00, 0x00}, "-2147483648"},
    DecodeCase{6, {0x3F, 0x80, 0x00, 0x00}, "1"},
    DecodeCase{6, {0x41, 0x20, 0x00, 0x00}, "10"},
    DecodeCase{6, {0xBF, 0x80, 0x00, 0x00}, "-1"},
    DecodeCase{6, {0x3E, 0x80, 0x00, 0x00}, "0.25"},
    DecodeCase{6, {0x3D, 0xCC, 0xCC, 0xCD}, "0.1000000015"},
    DecodeCase{6, {0x00, 0x00, 0x00, 0x00}, "0"},
    // The fixed/scientific border: 1e9 fixed, 1e10 scientific; the float
    // nearest 1e-5 lies just below it and goes scientific, 1e-4 stays fixed.
    DecodeCase{6, {0x4E, 0x6E, 0x6B, 0x28}, "1000000000"},
    DecodeCase{6, {0x50, 0x15, 0x02, 0xF9}, "1E10"},
    DecodeCase{6, {0x37, 0x27, 0xC5, 0xAC}, "9.999999747E-6"},
    DecodeCase{6, {0x38, 0xD1, 0xB7, 0x17}, "0.00009999999747"},
    DecodeCase{6, {0x7F, 0x7F, 0xFF, 0xFF}, "3.402823466E38"},
    DecodeCase{6, {0x00, 0x00, 0x00, 0x01}, "1.401298464E-45"},
    DecodeCase{6, {0xC2, 0xF6, 0xE9, 0x86}, "-123.4561005"},
    DecodeCase{6, {0x7F, 0xC0, 0x00, 0x00}, "NAN"},
    DecodeCase{6, {0x7F, 0x80, 0x00, 0x00}, "INF"},
    DecodeCase{6, {0xFF, 0x80, 0x00, 0x00}, "-INF"},
};

// Each row of DecodeCases becomes one test of this empty fixture.
class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ShowsTheBytesInTheEntrysFormat)
{
    const DecodeCase& c = GetParam();
    // The C QLocale fixes '.' as the separator, so the expected texts do not depend on the
    // machine.
    const auto text = ValueFormats::DecodeValue(c.entry, c.bytes, QLocale::c());
    // ASSERT stops the test before the value is dereferenced when there is none.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->toStdString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(ValueFormats, DecodeTable, ::testing::ValuesIn(DecodeCases),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        // Names like Entry0_1234AA55 fit well within 32 characters for a one-digit entry. No two
        // rows share an entry and bytes, so each name is unique, as gtest needs.
        char name[32];
        const auto& b = info.param.bytes;
        std::snprintf(name, sizeof name, "Entry%d_%02X%02X%02X%02X", info.param.entry, b[0], b[1], b[2], b[3]);
        return std::string(name);
    });

TEST(ValueFormats, FloatUsesTheLocalesDecimalSeparator)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // The German comma replaces the point, also inside the scientific form below.
    EXPECT_EQ(ValueFormats::DecodeValue(6, {0x3E, 0x80, 0x00, 0x00}, german), QStringLiteral("0,25"));
    EXPECT_EQ(ValueFormats::DecodeValue(6, {0x12, 0x34, 0x56, 0x78}, german), QStringLiteral("5,690456614E-28"));
    // Integers never take a group separator.
    EXPECT_EQ(ValueFormats::DecodeValue(4, {0x12, 0x34, 0x56, 0x78}, german), QStringLiteral("305419896"));
}

// The C library's numeric locale for one scope, as the application's start
// sets it from the user's environment. The test locales are built from
// glibc's locale sources along with the tests.
class CNumericLocale {
public:
    explicit CNumericLocale(const char* name)
    {
        // The old LOCPATH is kept so it can be restored, or unset again if there was none.
        if (const char* path = std::getenv("LOCPATH"))
            m_oldLocpath = path;
        // LOCPATH is set before setlocale so the C library looks for the named locale in the test
        // locale folder.
        setenv("LOCPATH", PELUX_TEST_LOCPATH, 1);
        // The old name is copied into a string because the pointer setlocale returns may be
        // overwritten by the next call.
        m_old = std::setlocale(LC_NUMERIC, nullptr);
        // m_set is false when the locale cannot be loaded, so the test can stop instead of passing
        // under the old locale.
        m_set = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~CNumericLocale()
    {
        // The locale is restored before LOCPATH, the reverse of the constructor's order.
        std::setlocale(LC_NUMERIC, m_old.c_str());
        if (m_oldLocpath)
            setenv("LOCPATH", m_oldLocpath->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    bool Set() const { return m_set; }

private:
    std::string m_old;
    std::optional<std::string> m_oldLocpath;
    bool m_set = false;
};

// ps_AF's decimal point, U+066B, takes two bytes in UTF-8: the digits must
// not depend on it, and the separator shown is the user's.
TEST(ValueFormats, FloatDigitsDoNotDependOnTheCLibrarysLocale)
{
    const CNumericLocale pashto("ps_AF.UTF-8");
    // ASSERT ends the test if the locale was not built, since the checks below would prove nothing
    // under the old one.
    ASSERT_TRUE(pashto.Set()) << "test locale ps_AF.UTF-8 missing from " PELUX_TEST_LOCPATH;
    // Confirms the C library really uses U+066B now.
    ASSERT_STREQ(std::localeconv()->decimal_point, "\u066B");

    for (const DecodeCase& c : DecodeCases) {
        // Only the float rows are rerun, still with the C QLocale; they must give the same text as
        // under the C locale.
        if (c.entry == ValueFormats::F32Dec) {
            EXPECT_EQ(ValueFormats::DecodeValue(c.entry, c.bytes, QLocale::c())->toStdString(), c.text);
        }
    }
    const QLocale user(QLocale::Pashto, QLocale::Afghanistan);
    // Checks that Qt's own Pashto locale also uses U+066B, so the expected texts below hold.
    ASSERT_EQ(user.decimalPoint(), QString(QChar(0x066B)));
    // A whole-number float has no separator to show.
    EXPECT_EQ(ValueFormats::DecodeValue(6, {0x3F, 0x80, 0x00, 0x00}, user), QStringLiteral("1"));
    EXPECT_EQ(ValueFormats::DecodeValue(6, {0x3E, 0x80, 0x00, 0x00}, user), QStringLiteral("0\u066B25"));
    EXPECT_EQ(ValueFormats::DecodeValue(6, {0xC2, 0xF6, 0xE9, 0x86}, user), QStringLiteral("-123\u066B4561005"));
}

TEST(ValueFormats, EntriesTheirTextsAndRegisterCounts)
{
    const QStringList expected{
        "16bits-unsigned int in Hexa", "16bits-unsigned int in Dec", "16bits-  signed int in Dec",
        "32bits-unsigned int in Hexa", "32bits-unsigned int in Dec", "32bits-  signed int in Dec",
        "32bits-flottant in Dec"};
    EXPECT_EQ(ValueFormats::EntryTexts(), expected);

    const std::pair<int, std::optional<int>> counts[] = {
        {-1, std::nullopt}, {0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, std::nullopt}};
    for (const auto& [entry, count] : counts)
        EXPECT_EQ(ValueFormats::RegisterCount(entry), count) << "entry " << entry;
}

TEST(ValueFormats, NoValidEntryGivesNoText)
{
    // The locale argument is left out here, since no text comes back whatever the locale.
    for (int entry : {-1, 7, 100})
        EXPECT_FALSE(ValueFormats::DecodeValue(entry, {1, 2, 3, 4}).has_value()) << entry;
}

} // namespace
