/*
 * Checks the text helpers: formatting and strict parsing keep the '.' decimal point even while a
 * German locale is active, the lenient parsers read a leading number, and the atomic write
 * replaces a file whole, leaving no extra files, and follows a symbolic link to its target.
 */
#include <cstdio>
#include <gtest/gtest.h>

#include "german_locale.h"
#include "havrel/core/file_util.h"
#include "havrel/core/profile_store.h"
#include "havrel/core/text_format.h"
#include "temp_dir.h"

TEST(TextFormat, FormatsAndParsesInTheCLocaleUnderAGermanLocale)
{
    orvane_test::GermanLocale de;
    if (!de.active())
        GTEST_SKIP() << "no German locale on this machine";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 0.5);
    // Shows the German locale really is active, so the dots checked below come from the helpers
    // themselves.
    ASSERT_STREQ(buf, "0,50") << "the locale should be in effect for plain printf";

    EXPECT_EQ(StrPrintf("%.4lf %g %e", 3.14159265, 0.25, 12345.0), "3.1416 0.25 1.234500e+04");
    double v = 0;
    EXPECT_TRUE(ParseDouble(" 5.4307 ", v));
    EXPECT_DOUBLE_EQ(v, 5.4307);
    // The strict parser refuses a comma as the decimal point.
    EXPECT_FALSE(ParseDouble("5,4307", v));
    EXPECT_DOUBLE_EQ(AtoF("1.5e2abc"), 150.0);
}

TEST(TextFormat, FileRoundTripUnderAGermanLocale)
{
    orvane_test::GermanLocale de;
    if (!de.active())
        GTEST_SKIP() << "no German locale on this machine";
    orvane_test::TempDir dir;
    const double values[] = {0.0250793, -1.3, 5.4307, 1e-9, 123456.789};
    std::string text;
    for (double v : values)
        text += StrPrintf("%.10g\r\n", v);
    ASSERT_TRUE(WriteFileAtomically(dir / "numbers.txt", text));
    const auto back = ReadWholeFile(dir / "numbers.txt");
    ASSERT_TRUE(back);
    // No locale comma reaches the file.
    EXPECT_EQ(back->find(','), std::string::npos);
    std::size_t pos = 0;
    for (double v : values) {
        const std::size_t end = back->find("\r\n", pos);
        double read = 0;
        ASSERT_TRUE(ParseDouble(back->substr(pos, end - pos), read));
        EXPECT_DOUBLE_EQ(read, v);
        pos = end + 2;
    }
}

TEST(TextFormat, StrictAndLenientParsers)
{
    struct Case {
        const char* text;
        bool strictOk;
        double lenient;
    };
    // The strict parser needs the whole text to be a number, though surrounding blanks are
    // allowed; the lenient one reads a leading number and gives 0 when there is none, so "7x"
    // gives 7 and "1.0.0" gives 1.
    const Case cases[] = {
        {"12", true, 12}, {"-0.5", true, -0.5}, {"", false, 0}, {"abc", false, 0},
        {"7x", false, 7}, {"  3e1 ", true, 30}, {"1.0.0", false, 1.0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(ParseDouble(c.text, v), c.strictOk) << c.text;
        EXPECT_DOUBLE_EQ(AtoF(c.text), c.lenient) << c.text;
    }
    int i = 0;
    EXPECT_FALSE(ParseInt("2.5", i));
    // A value beyond the int range is refused.
    EXPECT_FALSE(ParseInt("99999999999", i));
    EXPECT_TRUE(ParseInt(" -42 ", i));
    EXPECT_EQ(i, -42);
    EXPECT_EQ(AtoI("12abc"), 12);
    // Only decimal notation is a number, as in the program's files.
    EXPECT_EQ(AtoF("inf"), 0.0);
    EXPECT_EQ(AtoF("0x10"), 0.0);
}

TEST(FileUtil, AtomicWriteReplacesAndLeavesNoTemporaryFiles)
{
    orvane_test::TempDir dir;
    const auto target = dir / "a.txt";
    ASSERT_TRUE(WriteFileAtomically(target, "first version, long text"));
    ASSERT_TRUE(WriteFileAtomically(target, "short"));
    EXPECT_EQ(orvane_test::ReadFileBytes(target), "short");
    // Exactly one file remains after two writes, so no temporary file is left behind.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // A write into a folder that does not exist fails.
    EXPECT_FALSE(WriteFileAtomically(dir / "missing-folder" / "x.txt", "x"));
}

TEST(FileUtil, AtomicWriteThroughALinkReplacesTheFileItNames)
{
    orvane_test::TempDir dir;
    std::filesystem::create_directory(dir / "data");
    const auto real = dir / "data" / "Si.txt";
    ASSERT_TRUE(WriteFileAtomically(real, "old"));
    std::filesystem::create_symlink(real, dir / "link.txt");
    ASSERT_TRUE(WriteFileAtomically(dir / "link.txt", "new"));
    // The link stays a link, and its target holds the new text.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(orvane_test::ReadFileBytes(real), "new");
}
