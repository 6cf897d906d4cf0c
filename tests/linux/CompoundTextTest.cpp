#include "platform/linux/x11/CompoundText.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

TEST(CompoundText, DecodesItsSegments)
{
    struct Case {
        QByteArray bytes;
        QString expected;
        bool malformed;
    };
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("plain"), false},
        {"caf\xe9", QString::fromUtf8("café"), false},
        {"\x1b$(BF|K\\\x1b(B!", QString::fromUtf8("日本!"), false},
        {"\x1b$)B\xc6\xfc\xcb\xdc", QString::fromUtf8("日本"), false},
        {"\x1b$)A\xd6\xd0\xce\xc4", QString::fromUtf8("中文"), false},
        {"\x1b$)C\xc7\xd1", QString::fromUtf8("한"), false},
        {"\x1b-L\xbf\xe0\xd8\xd2\xd5\xe2", QString::fromUtf8("Привет"), false},
        {"\x1b)I\xb1", QString::fromUtf8("ｱ"), false},
        {"a\x1b%G\xe2\x82\xac\x1b%@b", QString::fromUtf8("a€b"), false},
        // Extended segment: length 12 (0x80 0x8c), "iso8859-15", STX, then the text.
        {QByteArray("\x1b%/1\x80\x8c"
                    "iso8859-15\x02\xa4"),
         QString::fromUtf8("€"), false},
        // Cut by the length limit: half a character and half an escape are dropped.
        {"\x1b$(BF|K", QString::fromUtf8("日"), false},
        {"ab\x1b$", QStringLiteral("ab"), false},
        // A set this decoder does not know: its characters are replaced.
        {"\x1b-~\xc1", QString(QChar(QChar::ReplacementCharacter)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        bool malformed = false;
        EXPECT_EQ(decodeCompoundText(c.bytes, &malformed), c.expected);
        EXPECT_EQ(malformed, c.malformed);
    }
}

} // namespace
} // namespace ambrellis
