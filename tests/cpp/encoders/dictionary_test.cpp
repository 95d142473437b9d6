// dictionary_test.cpp -- the one-time-password dictionary: 571 words of one
// to three letters, then 1477 words of four, each range in ascending byte
// order, upper-case letters only, no word twice.
#include "otp_dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using zov_otp::kShortWords;
using zov_otp::kWordCount;
using zov_otp::kWordList;

TEST(OtpDictionary, RangesByLength)
{
    int shortWords = 0;
    int longWords = 0;
    for (int i = 0; i < kWordCount; i++) {
	size_t n = strlen(kWordList[i]);
	if (i < 571) {
	    EXPECT_TRUE(n >= 1 && n <= 3) << i << " " << kWordList[i];
	    shortWords++;
	} else {
	    EXPECT_EQ(n, 4u) << i << " " << kWordList[i];
	    longWords++;
	}
    }
    EXPECT_EQ(kWordCount, 2048);
    EXPECT_EQ(kShortWords, 571);
    EXPECT_EQ(shortWords, 571);
    EXPECT_EQ(longWords, 1477);
}

TEST(OtpDictionary, EachRangeIsSortedAndUnique)
{
    std::set<std::string> seen;
    for (int i = 0; i < kWordCount; i++) {
	EXPECT_TRUE(seen.insert(kWordList[i]).second) << kWordList[i];
	if (i != 0 && i != kShortWords) {
	    EXPECT_LT(strcmp(kWordList[i - 1], kWordList[i]), 0)
		    << i << " " << kWordList[i];
	}
	for (const char *p = kWordList[i]; *p != '\0'; p++) {
	    EXPECT_TRUE(*p >= 'A' && *p <= 'Z') << kWordList[i];
	}
    }
}

// Words whose indices RFC 2289's own examples fix.
TEST(OtpDictionary, KnownIndices)
{
    EXPECT_STREQ(kWordList[0], "A");
    EXPECT_STREQ(kWordList[570], "YOU");
    EXPECT_STREQ(kWordList[571], "ABED");
    EXPECT_STREQ(kWordList[2047], "YOKE");
}

} // namespace
