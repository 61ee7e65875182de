#include "platform/language/LanguageDetection.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

const char16_t* english =
    u"The weather is lovely today. Shall we go for a walk in the park after lunch? I would like that very much, "
    u"and we can stop at the little bakery on the corner on our way back home.";
const char16_t* korean =
    u"오늘 날씨가 정말 좋네요. 점심 먹고 공원에 산책하러 갈까요? 좋아요, 돌아오는 길에 모퉁이에 있는 작은 빵집에 들러요.";
const char16_t* russian =
    u"Сегодня прекрасная погода. Может быть, пойдём погулять в парк после обеда? С удовольствием, а на обратном "
    u"пути зайдём в маленькую булочную на углу.";

}  // namespace

TEST(LanguageDetection, NamesTheLanguageOfOrdinaryText) {
    EXPECT_EQ(dominantLanguage(english), "en");
    EXPECT_EQ(dominantLanguage(korean), "ko");
    EXPECT_EQ(dominantLanguage(russian), "ru");
    EXPECT_EQ(detectLanguage(korean), "ko");
    EXPECT_EQ(detectLanguage(std::string_view("Bonjour tout le monde, comment allez-vous aujourd'hui ?")), "fr");
}

TEST(LanguageDetection, TextInNoLanguageGivesNothing) {
    EXPECT_FALSE(dominantLanguage(u""));
    EXPECT_FALSE(detectLanguage(u""));
    EXPECT_FALSE(dominantLanguage(u"12:00 -- 13:45 ... 99 !!"));
    EXPECT_FALSE(detectLanguage(u"12:00 -- 13:45 ... 99 !!"));
}

TEST(LanguageDetection, LoneSurrogatesAndInvalidBytesAreHarmless) {
    std::u16string broken = english;
    broken.insert(broken.begin() + 10, char16_t(0xD800));
    EXPECT_EQ(dominantLanguage(broken), "en");
    EXPECT_FALSE(detectLanguage(std::string_view("\xff\xfe\x80\x80", 4)));
}
