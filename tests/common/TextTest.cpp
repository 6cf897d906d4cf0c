/*
 * Pins what text normalisation strips and folds before strings are matched, and which inputs the
 * strict URL parser turns down or takes as relative.
 */
#include "common/Text.h"
#include "common/Url.h"

#include <gtest/gtest.h>

using namespace ambrellis;

TEST(Text, NormalisationTrimsAndFoldsCaseAndDiacritics)
{
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"  Safari \n", "safari"}, {"Café", "cafe"}, {"ÉCOLE", "ecole"}, {"\t\u00a0naïve\u2003", "naive"}, {"", ""},
    };
    // Both columns are decoded from UTF-8, so accented letters and the no-break and em spaces
    // (U+00A0, U+2003) arrive as single characters to fold or trim.
    for (const auto& c : cases)
        EXPECT_EQ(text::normalizedForMatching(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(Url, StrictParsing)
{
    EXPECT_FALSE(url::parse(QStringLiteral("a b")).has_value());
    EXPECT_FALSE(url::parse(QString()).has_value());
    const auto bare = url::parse(QStringLiteral("example.com/path"));
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(url::host(*bare).isEmpty()) << "a bare domain and path is a relative reference";
    const auto full = url::parse(QStringLiteral("https://www.example.com/a?b=c"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(url::host(*full), QStringLiteral("www.example.com"));
}
