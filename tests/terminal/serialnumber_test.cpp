/*
 * Checks SerialNumber::Prepare, which turns the serial-number field's text into a command. Leading
 * zeros are dropped; up to eight digits are padded back to eight zeros-first as Ready, more are
 * refused as TooLong, and an empty field is Empty. Only Ready carries a command.
 */
#include "core/SerialNumber.h"

#include <gtest/gtest.h>

namespace {

using SerialNumber::Prepared;
using Outcome = Prepared::Outcome;

TEST(SerialNumberPrepare, CompletesDropsLeadingZerosOrRefuses)
{
    struct {
        QString field;
        Outcome outcome;
        QString fieldAfter;
    } const cases[] = {
        {"1234", Outcome::Ready, "00001234"},
        {"12345678", Outcome::Ready, "12345678"},
        {"0012345678", Outcome::Ready, "12345678"},
        {"000000000000", Outcome::Ready, "00000000"},
        {"0", Outcome::Ready, "00000000"},
        {"123456789", Outcome::TooLong, "123456789"},
        // The zeros dropped before the refusal stay dropped.
        {"0123456789", Outcome::TooLong, "123456789"},
        {"00123456789", Outcome::TooLong, "123456789"},
        {"", Outcome::Empty, ""},
    };
    for (const auto& c : cases) {
        const Prepared p = SerialNumber::Prepare(c.field);
        EXPECT_EQ(p.outcome, c.outcome) << c.field.toStdString();
        EXPECT_EQ(p.fieldText, c.fieldAfter) << c.field.toStdString();
        // The command is empty exactly when the outcome is not Ready.
        EXPECT_EQ(p.command.isEmpty(), c.outcome != Outcome::Ready) << c.field.toStdString();
    }
}

TEST(SerialNumberPrepare, CommandIsHeaderThenEachDigitFollowedByNul)
{
    // The escapes are backslash text, not bytes: each of the eight padded digits is followed by
    // the four characters \x00.
    EXPECT_EQ(SerialNumber::Prepare("1234").command,
              "\\x1D#\\x18\\x03\\x53\\x00\\x4E\\x00\\x20\\x00"
              "0\\x000\\x000\\x000\\x001\\x002\\x003\\x004\\x00");
    EXPECT_EQ(SerialNumber::SentMessage("00001234"), "SerialNumber 00001234 transmis !");
    // The refusals' texts are checked as the window shows them
    // (serialnumber_window_test), and so are the keys the field takes.
}

} // namespace
