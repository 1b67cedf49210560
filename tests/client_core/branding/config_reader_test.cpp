/*
 * Tests loadBrandingData, which reads a brandingConfiguration XML document into BrandingData.
 * Feature flags come from elements inside features, and styles come from appearance sections.
 * Colours are hexadecimal texts, and the toolbar and badge get built-in defaults unless the
 * document names them. A failed load leaves the output unchanged. The two-argument form updates
 * the process-wide record read by processBrandingData, so that test depends on the order of its
 * own calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_core/branding/loader.h"

using namespace ClientCore::Branding;

namespace {

// With ok given, the caller judges the result; without it, a failed load fails the test and prints
// the document. The data is returned either way, as the loader left it.
BrandingData load(const std::string &document, bool *ok = nullptr)
{
    BrandingData data;
    bool loaded = loadBrandingData(document.data(), static_cast<uint32_t>(document.size()), &data);
    if (ok != nullptr)
        *ok = loaded;
    else
        EXPECT_TRUE(loaded) << document;
    return data;
}

std::string config(const std::string &body)
{
    return "<brandingConfiguration>" + body + "</brandingConfiguration>";
}

// Puts text as the single solid foreground colour of the login style, so each colour text can be
// checked in isolation.
std::string loginSolid(const std::string &text)
{
    return config("<appearance><login><style><foreground><solid>" + text +
                  "</solid></foreground></style></login></appearance>");
}

// The defaults a document without a toolbar element gets: a two-stop gradient from 0x7c8995 at y 0
// to 0x5c6571 at y 1, a white foreground and no border. The stops' x is not checked.
bool isToolbarDefault(const Style &toolbar)
{
    return toolbar.background.size() == 2 && toolbar.background[0].colour == 0x7c8995 &&
           toolbar.background[0].y == 0 && toolbar.background[1].colour == 0x5c6571 &&
           toolbar.background[1].y == 1.0f && toolbar.foreground.size() == 1 &&
           toolbar.foreground[0].colour == 0xffffff && toolbar.border.empty();
}

// Badge defaults: a solid 0xff3b30 background and a white foreground; the border is not checked.
bool isBadgeDefault(const Style &badge)
{
    return badge.background.size() == 1 && badge.background[0].colour == 0xff3b30 &&
           badge.foreground.size() == 1 && badge.foreground[0].colour == 0xffffff;
}

bool isEmpty(const Style &style)
{
    return style.foreground.empty() && style.background.empty() && style.border.empty();
}

} // namespace

// In the second document the features element lies outside brandingConfiguration, so its
// disallowSignIn has no effect, while the nested brandingConfiguration still loads.
TEST(BrandConfigReaderTest, EmptyConfigurationGivesOnlyDefaults)
{
    for (const char *document : {"<brandingConfiguration/>", "<somethingElse><features><disallowSignIn/></features>"
                                                             "<brandingConfiguration/></somethingElse>"}) {
        BrandingData data = load(document);
        EXPECT_FALSE(data.disallowSignIn) << document;
        EXPECT_TRUE(data.forwardRules.empty());
        EXPECT_TRUE(data.reverseRules.empty());
        // The login sections from STYLE_LOGIN to STYLE_SIGN_IN_BUTTON have no defaults; the
        // toolbar and badge are checked on their own because they do.
        for (uint32_t i = STYLE_LOGIN; i <= STYLE_SIGN_IN_BUTTON; ++i)
            EXPECT_TRUE(isEmpty(data.styles[i])) << i;
        EXPECT_TRUE(isToolbarDefault(data.styles[STYLE_TOOLBAR]));
        EXPECT_TRUE(isBadgeDefault(data.styles[STYLE_TOOLBAR_BADGE]));
    }
}

// Even an empty element counts as the brand's choice and drops that style's defaults, but only for
// the element named.
TEST(BrandConfigReaderTest, ToolbarElementsSuppressTheirDefaultsEachOnItsOwn)
{
    BrandingData data = load(config("<appearance><toolbar/></appearance>"));
    EXPECT_TRUE(isEmpty(data.styles[STYLE_TOOLBAR]));
    EXPECT_TRUE(isBadgeDefault(data.styles[STYLE_TOOLBAR_BADGE]));

    data = load(config("<appearance><toolbarBadge/></appearance>"));
    EXPECT_TRUE(isToolbarDefault(data.styles[STYLE_TOOLBAR]));
    EXPECT_TRUE(isEmpty(data.styles[STYLE_TOOLBAR_BADGE]));
}

// Presence alone sets a flag: disallowCreateRoomlet with the text "no" still comes out true.
TEST(BrandConfigReaderTest, FeatureFlagsAreSetByTheirElementsOnlyInsideFeatures)
{
    BrandingData data = load(config("<features><disallowEmailInvite/><disallowCreateRoomlet>no</disallowCreateRoomlet>"
                                    "<showConnectionAddress/><disallowSignIn/><commonAccessCard/>"
                                    "<federalWarning/><lastLoginMessage/></features>"));
    EXPECT_TRUE(data.disallowEmailInvite && data.disallowCreateRoomlet && data.showConnectionAddress &&
                data.disallowSignIn && data.commonAccessCard && data.federalWarning && data.lastLoginMessage);

    // Outside features a flag element means nothing; an unknown element
    // around it is transparent.
    data = load(config("<disallowSignIn/><appearance><federalWarning/></appearance>"
                       "<wrapper><features><commonAccessCard/></features></wrapper>"));
    EXPECT_FALSE(data.disallowSignIn);
    EXPECT_FALSE(data.federalWarning);
    EXPECT_TRUE(data.commonAccessCard);
}

// A colour text is hexadecimal with optional surrounding whitespace and at most 32 bits. Anything
// else gives colour 0 (an inner blank, a "0x" prefix, a sign, empty text, 33 bits, a non-hex
// digit), yet a stop is still added.
TEST(BrandConfigReaderTest, ColourTexts)
{
    struct Case {
        const char *text;
        uint32_t colour;
    } cases[] = {
        {"ff0000", 0xff0000},
        {"FF0000", 0xff0000},
        {"aBc", 0xabc},
        {" ff0000", 0xff0000},          // surrounding blanks are ignored
        {"\n    00ff00\n  ", 0x00ff00}, // as in a pretty-printed file
        {"ff 0000", 0},
        {"0xff0000", 0},
        {"-1", 0},
        {"", 0},
        {"ffffffff", 0xffffffff},
        {"100000000", 0}, // 33 bits
        {"g0", 0},
    };
    for (const Case &c : cases) {
        BrandingData data = load(loginSolid(c.text));
        // A solid adds exactly one stop, at x 0 and y 0.
        ASSERT_EQ(1u, data.styles[STYLE_LOGIN].foreground.size()) << c.text;
        const ColourStop &stop = data.styles[STYLE_LOGIN].foreground[0];
        // The quotes make leading and trailing blanks visible in a failure message.
        EXPECT_EQ(c.colour, stop.colour) << "'" << c.text << "'";
        EXPECT_EQ(0.0f, stop.x);
        EXPECT_EQ(0.0f, stop.y);
    }
}

// Each login subsection fills its own style, and gradient stops keep document order. x and y are
// read as floats, so "1e0" gives 1 and "-2.25" works; an unreadable value leaves 0. A toolbar
// style that sets only a foreground drops the whole default gradient, while the badge keeps its
// defaults.
TEST(BrandConfigReaderTest, StylesOfEverySectionWithGradientsAndSolids)
{
    BrandingData data = load(config(
        "<appearance>"
        "<login><style><border><solid>111111</solid><solid>222222</solid></border></style>"
        "<backButton><style><foreground><solid>1</solid></foreground></style></backButton>"
        "<errorMessage><style><foreground><solid>2</solid></foreground></style></errorMessage>"
        "<signInButton><style><background><gradient><stop x=\"0.5\" y=\"1e0\">abcdef</stop>"
        "<stop x=\"bad\">123456</stop><stop y=\"-2.25\"/></gradient></background></style></signInButton></login>"
        "<toolbar><style><foreground><solid>3</solid></foreground></style></toolbar>"
        "</appearance>"));
    const Style &login = data.styles[STYLE_LOGIN];
    ASSERT_EQ(2u, login.border.size());
    EXPECT_EQ(0x111111u, login.border[0].colour);
    EXPECT_EQ(0x222222u, login.border[1].colour);
    EXPECT_EQ(1u, data.styles[STYLE_BACK_BUTTON].foreground.at(0).colour);
    EXPECT_EQ(2u, data.styles[STYLE_ERROR_MESSAGE].foreground.at(0).colour);
    const Colour &gradient = data.styles[STYLE_SIGN_IN_BUTTON].background;
    ASSERT_EQ(3u, gradient.size());
    EXPECT_EQ(0.5f, gradient[0].x);
    EXPECT_EQ(1.0f, gradient[0].y);
    EXPECT_EQ(0xabcdefu, gradient[0].colour);
    EXPECT_EQ(0.0f, gradient[1].x); // unreadable stays 0
    EXPECT_EQ(0x123456u, gradient[1].colour);
    EXPECT_EQ(-2.25f, gradient[2].y);
    EXPECT_EQ(0u, gradient[2].colour); // empty text
    const Style &toolbar = data.styles[STYLE_TOOLBAR];
    EXPECT_EQ(3u, toolbar.foreground.at(0).colour);
    EXPECT_TRUE(toolbar.background.empty());
    EXPECT_TRUE(isBadgeDefault(data.styles[STYLE_TOOLBAR_BADGE]));
}

// Within one section a later style replaces the earlier one whole, clearing the foreground and
// border it does not name. Within a background, the gradient replaces the solid before it, leaving
// one stop of colour 3.
TEST(BrandConfigReaderTest, SecondStyleReplacesTheFirstAndGradientReplacesASolid)
{
    BrandingData data = load(config("<appearance><login>"
                                    "<style><foreground><solid>1</solid></foreground><border><solid>5</solid></border></style>"
                                    "<style><background><solid>2</solid><gradient><stop>3</stop></gradient></background></style>"
                                    "</login></appearance>"));
    const Style &login = data.styles[STYLE_LOGIN];
    EXPECT_TRUE(login.foreground.empty());
    EXPECT_TRUE(login.border.empty());
    ASSERT_EQ(1u, login.background.size());
    EXPECT_EQ(3u, login.background[0].colour);
}

TEST(BrandConfigReaderTest, EndTagsCloseOnlyTheLevelTheyNameAndStylesNeedTheirSection)
{
    // A stray </login> inside appearance closes nothing, so the toolbar still
    // counts; a style right in appearance belongs to no section.
    BrandingData data = load(config("<appearance><x></x><style><foreground><solid>9</solid></foreground></style>"
                                    "<toolbar><style><border><solid>7</solid></border></style></toolbar>"
                                    "</appearance>"));
    // The style placed directly in appearance, with colour 9, reaches none of the login styles.
    for (uint32_t i = STYLE_LOGIN; i <= STYLE_SIGN_IN_BUTTON; ++i)
        EXPECT_TRUE(isEmpty(data.styles[i]));
    EXPECT_EQ(7u, data.styles[STYLE_TOOLBAR].border.at(0).colour);
}

// Only regex elements inside forward or reverse count, so the regex directly under mangle is
// dropped and forward has 2 rules. A missing partial attribute means false; any value, even
// "false" or empty, means true.
TEST(BrandConfigReaderTest, ManglingListsAndPartialMarks)
{
    BrandingData data = load(config("<features><mangle>"
                                    "<forward><regex>/a/b/</regex><regex partial=\"false\">/c/d/</regex></forward>"
                                    "<reverse><regex partial=\"\">/e/f/</regex></reverse>"
                                    "<regex>/outside/list/</regex>"
                                    "</mangle></features>"));
    ASSERT_EQ(2u, data.forwardRules.size());
    EXPECT_EQ("/a/b/", data.forwardRules[0].text());
    EXPECT_FALSE(data.forwardRules[0].partial());
    EXPECT_TRUE(data.forwardRules[1].partial()); // any value marks it
    ASSERT_EQ(1u, data.reverseRules.size());
    EXPECT_TRUE(data.reverseRules[0].partial());

    // A second mangle replaces both lists, also the one it leaves out.
    data = load(config("<features><mangle><forward><regex>/a/b/</regex></forward>"
                       "<reverse><regex>/x/y/</regex></reverse></mangle>"
                       "<mangle><forward><regex>/c/d/</regex></forward></mangle></features>"));
    ASSERT_EQ(1u, data.forwardRules.size());
    EXPECT_EQ("/c/d/", data.forwardRules[0].text());
    EXPECT_TRUE(data.reverseRules.empty());
}

// Each case fails to load: an unclosed element, empty input, a mismatched end tag, and a DOCTYPE
// declaring an entity. The earlier flag and rule survive, and no toolbar default is written, so
// defaults are applied only on success.
TEST(BrandConfigReaderTest, BadDocumentsLeaveTheOutputUntouched)
{
    for (const char *document : {"<brandingConfiguration><features>", "", "<a></b>",
                                 "<!DOCTYPE x [<!ENTITY e \"e\">]><brandingConfiguration/>"}) {
        BrandingData data;
        data.federalWarning = true;
        data.forwardRules.emplace_back("/keep/me/", false);
        EXPECT_FALSE(loadBrandingData(document, static_cast<uint32_t>(std::strlen(document)), &data)) << document;
        EXPECT_TRUE(data.federalWarning);
        EXPECT_EQ(1u, data.forwardRules.size());
        EXPECT_TRUE(data.styles[STYLE_TOOLBAR].background.empty());
    }
    // A null output pointer gives false.
    EXPECT_FALSE(loadBrandingData("<a/>", 4, nullptr));
}

// Each successful load replaces the whole record: the empty configuration clears federalWarning
// and restores the toolbar defaults. The broken document in between leaves the previous record in
// place.
TEST(BrandConfigReaderTest, ProcessRecordChangesOnlyOnSuccess)
{
    std::string good = config("<features><federalWarning/></features>");
    EXPECT_TRUE(loadBrandingData(good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_TRUE(processBrandingData().federalWarning);
    EXPECT_FALSE(loadBrandingData("<broken", 7));
    EXPECT_TRUE(processBrandingData().federalWarning);
    std::string plain = config("");
    EXPECT_TRUE(loadBrandingData(plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_FALSE(processBrandingData().federalWarning);
    EXPECT_TRUE(isToolbarDefault(processBrandingData().styles[STYLE_TOOLBAR]));
}
