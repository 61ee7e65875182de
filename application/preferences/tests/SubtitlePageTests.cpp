// The subtitle page's outputs table on the object model: a language that has a row keeps it when it is added again,
// the rows' order, the add menu, the rule that one output stays on, the voice pop-up, the delay step's and the
// speed's texts, and the row cell: its preview in the row's style, the remove button on hover and its images.
#include "PreferencesTestSupport.h"

#include <algorithm>
#include <cmath>

#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/menus/SharedMenuItems.h"
#include "application/preferences/SubtitlePage.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/window/view/PlayerOSDs.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/TextLayout.h"
#include "platform/quartzcore/Layer.h"
#include "platform/quartzcore/LayerCompositor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/speech/SpeechSynthesizer.h"

using namespace tavren;
using namespace platform;

namespace {

class SubtitlePageTest : public preferencestests::PreferencesTest {
protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        // Views get their layers as in the product (the previews draw into layer trees).
        View::setLayerFactory([] { return Layer::make(); });
    }
    void TearDown() override {
        if (window) window->close();
        Menu::setPresenter(nullptr);
        PreferencesTest::TearDown();
        View::setLayerFactory(nullptr);
    }
    // The page in a window (its table shows rows only there), loaded over the stored outputs.
    std::shared_ptr<SubtitlePageView> load() {
        page = std::static_pointer_cast<SubtitlePageView>(makeSubtitlePage(*store()));
        window = Window::make({100, 100, 760, page->frame().height()}, WindowStyleMask::titled);
        window->contentView()->addSubview(page);
        page->awakeFromNib();
        return page;
    }
    // The button of a row by its identifier ("display.0").
    template <typename T>
    std::shared_ptr<T> control(const std::string& identifier) {
        return std::dynamic_pointer_cast<T>(page->controlWithIdentifier(identifier));
    }
    std::shared_ptr<SubtitlePageView> page;
    std::shared_ptr<Window> window;
};

SubtitleOutputs edited() {
    SubtitleOutputs o;
    o.display.style.fontSize = 40;
    o.display.style.textColor = Color::rgb(1, 1, 0);
    o.display.location.vertical = SubtitleOSDLocation::Vertical::screenTop;
    o.display.location.horizontal = SubtitleOSDLocation::Horizontal::screenLeft;
    o.speech.isEnabled = true;
    o.speech.voice = "some-voice";
    o.speech.speed = 250;
    return o;
}

TEST_F(SubtitlePageTest, AddingALanguageThatHasARowKeepsWhatTheUserSetForIt) {
    defaults::setLanguageSubtitleOutputs(*store(), {{LanguageCode("dan"), edited()}});
    load();
    std::vector<std::string> posted;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationToken> tokens;
    for (const char* name : {SubtitleDisplayLocationDidChangeNotification, SubtitleStyleDidChangeNotification,
                             SubtitleSpeechVoiceDidChangeNotification, SubtitleSpeechSpeedDidChangeNotification})
        tokens.push_back(center.addObserver(name, nullptr, [&](const Notification& n) { posted.push_back(n.name); }));
    // Straight to the model: the row stays as it was, nothing is stored or announced.
    page->addLanguage("dan");
    EXPECT_EQ(page->languageSubtitleOutputs().at(LanguageCode("dan")), edited());
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store()).at(LanguageCode("dan")), edited());
    EXPECT_TRUE(posted.empty());
    // Through the add button: the menu offers Danish disabled, and choosing its item anyway changes nothing.
    auto menus = std::make_shared<ScriptedMenuPresenter>();
    Menu::setPresenter(menus);
    menus->chooseTitle(languageDisplayName("dan"));
    page->addLanguageButton->performClick(nullptr);
    ASSERT_EQ(menus->shown().size(), 1u);
    const auto& shown = menus->shown().front();
    auto at = std::find(shown.itemTitles.begin(), shown.itemTitles.end(), languageDisplayName("dan"));
    ASSERT_NE(at, shown.itemTitles.end());
    EXPECT_FALSE(shown.enabled[static_cast<size_t>(at - shown.itemTitles.begin())]);
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store()).at(LanguageCode("dan")), edited());
    EXPECT_TRUE(posted.empty());
    // The row still shows the user's values.
    EXPECT_EQ(control<PopUpButton>("vLocation.0")->selectedTag(), -3);
    EXPECT_EQ(control<TextField>("speedText.0")->stringValue(), "250 words/min.");
    for (auto& t : tokens) center.removeObserver(t);
}

TEST_F(SubtitlePageTest, RowsFollowTheLanguagesDisplayNamesAndTheAddMenuDisablesThePresentOnes) {
    load();
    for (const char* code : {"jpn", "eng", "zho"}) page->addLanguage(code);
    EXPECT_EQ(page->languageCodes(), (std::vector<LanguageCode>{LanguageCode("zho"), LanguageCode("eng"), LanguageCode("jpn")}));
    ASSERT_EQ(page->rows().size(), 4u);
    EXPECT_FALSE(page->rows().back());  // the default row is last
    EXPECT_EQ(page->tableView->numberOfRows(), 4);
    auto menus = std::make_shared<ScriptedMenuPresenter>();
    Menu::setPresenter(menus);
    menus->dismiss();
    page->addLanguageButton->performClick(nullptr);
    ASSERT_EQ(menus->shown().size(), 1u);
    const auto& shown = menus->shown().front();
    size_t disabled = 0;
    for (size_t i = 0; i < shown.itemTitles.size(); ++i) {
        if (shown.itemTitles[i] == "-") continue;
        const bool present = shown.itemTitles[i] == languageDisplayName("jpn") || shown.itemTitles[i] == languageDisplayName("eng") ||
                             shown.itemTitles[i] == languageDisplayName("zho");
        EXPECT_EQ(shown.enabled[i], !present) << shown.itemTitles[i];
        disabled += present ? 1 : 0;
    }
    EXPECT_EQ(disabled, 3u);
    // An enabled item adds its language with the default outputs and scrolls its row into sight.
    menus->chooseTitle(languageDisplayName("vie"));
    page->addLanguageButton->performClick(nullptr);
    ASSERT_EQ(page->languageCodes().back(), LanguageCode("vie"));
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store()).at(LanguageCode("vie")), SubtitleOutputs{});
    const auto visible = page->tableView->visibleRect();
    const auto row = page->tableView->rectOfRow(3);
    EXPECT_GE(row.minY(), visible.minY());
    EXPECT_LE(row.maxY(), visible.maxY() + 0.5);
    EXPECT_GT(visible.minY(), 0);  // it had to scroll
    auto fresh = page->cell(3);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->displayButton->state(), 1);
    EXPECT_EQ(fresh->speechButton->state(), 0);
    EXPECT_EQ(fresh->vLocationPopUpButton->selectedTag(), 2);
    EXPECT_EQ(fresh->hLocationPopUpButton->selectedTag(), 0);
    EXPECT_EQ(fresh->voicePopUpButton->indexOfSelectedItem(), 0);
    EXPECT_EQ(fresh->speedSlider->doubleValue(), 180);
}

TEST_F(SubtitlePageTest, TheOneOutputStillOnCannotBeSwitchedOff) {
    load();
    struct Case {
        bool display, speech, displayEnabled, speechEnabled;
    };
    for (const auto& c : std::vector<Case>{{true, false, false, true}, {true, true, true, true}, {false, true, true, false}}) {
        page->toggleSpeech(0, c.speech);
        page->toggleDisplay(0, c.display);
        auto cell = page->cell(0);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->displayButton->isEnabled(), c.displayEnabled) << c.display << c.speech;
        EXPECT_EQ(cell->speechButton->isEnabled(), c.speechEnabled) << c.display << c.speech;
    }
}

TEST_F(SubtitlePageTest, TheVoicePopUpStartsWithTheSystemDefaultAndASeparator) {
    const auto all = SpeechSynthesizer::availableVoiceInfos();
    ASSERT_FALSE(all.empty()) << "no espeak-ng voices";
    load();
    page->addLanguage("fra");
    auto voice = control<PopUpButton>("voice.0");
    ASSERT_TRUE(voice);
    auto first = voice->itemAt(0);
    ASSERT_TRUE(first && first->attributedTitle());
    std::string defaultName = SpeechSynthesizer::defaultVoice();
    for (const auto& v : all)
        if (v.identifier == defaultName && !v.name.empty()) defaultName = v.name;
    EXPECT_EQ(first->attributedTitle()->utf8(), localized("System Default") + "  \u2015 " + defaultName);
    EXPECT_EQ(first->tag(), 0);
    ASSERT_GE(voice->numberOfItems(), 3);
    EXPECT_TRUE(voice->itemAt(1)->isSeparatorItem());
    EXPECT_EQ(static_cast<size_t>(voice->numberOfItems() - 2), page->voices(0).size());
    // A voice chosen by its name is stored by identifier and shown selected; the first item stores the system voice.
    voice->selectItemAt(2);
    const std::string chosen = voice->selectedItem()->title();
    voice->sendAction();
    const auto stored = defaults::languageSubtitleOutputs(*store()).at(LanguageCode("fra")).speech.voice;
    EXPECT_EQ(SubtitlePageView::voiceNamed(chosen), stored);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(control<PopUpButton>("voice.0")->indexOfSelectedItem(), 2);
    control<PopUpButton>("voice.0")->selectItemAt(0);
    control<PopUpButton>("voice.0")->sendAction();
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store()).at(LanguageCode("fra")).speech.voice, "");
}

TEST_F(SubtitlePageTest, TheDelayStepAndTheSpeedAreShownAsTheirTexts) {
    load();
    ASSERT_TRUE(page->delayUnitTextField);
    for (auto [step, text] : std::vector<std::pair<double, std::string>>{{0.1, "0.1 sec."}, {0.25, "0.25 sec."}, {0.5, "0.5 sec."}, {0.05, "0.05 sec."}}) {
        store()->set("Tavren_subtitleDelayUnit", PlistValue(step));
        EXPECT_EQ(page->delayUnitTextField->stringValue(), text);
    }
    // The speed slider runs from 90 to 400; a value is stored unrounded and shown truncated.
    auto slider = control<Slider>("speed.0");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->minValue(), 90);
    EXPECT_EQ(slider->maxValue(), 400);
    slider->setDoubleValue(183.7);
    slider->sendAction();
    EXPECT_FLOAT_EQ(defaults::defaultSubtitleOutputs(*store()).speech.speed, 183.7f);
    EXPECT_EQ(control<TextField>("speedText.0")->stringValue(), "183 words/min.");
    // The slider that sent the edit is still the row's, in the window (a drag goes on with it).
    EXPECT_EQ(slider->window(), window);
    EXPECT_EQ(control<Slider>("speed.0"), slider);
}

TEST_F(SubtitlePageTest, TheCellPreviewsItsRowsStyleAtTheLargeSizeAndShowsRemoveOnlyOnHover) {
    SubtitleOutputs o = edited();
    o.display.style.fontSize = 24;
    o.display.style.outlineWidth = 3;
    o.display.style.boxStyle = SubtitleStyle::BoxStyle::bounds;
    defaults::setLanguageSubtitleOutputs(*store(), {{LanguageCode("kor"), o}});
    load();
    auto cell = page->cell(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->subtitleStyle(), o.display.style);
    SubtitleStyle previewed = o.display.style;
    previewed.fontSize = 110;
    EXPECT_EQ(cell->previewOSD()->style(), previewed);
    ASSERT_TRUE(cell->previewOSD()->attributedString());
    EXPECT_EQ(cell->previewOSD()->attributedString()->utf8(), LanguageCode("kor").info()->nativeName.value_or(""));
    // Drawn in the preview's layer tree, inside it.
    const auto drawn = cell->previewOSD()->textFrame();
    EXPECT_GT(drawn.width(), 0);
    EXPECT_EQ(cell->previewLayer()->layer()->bounds().intersection(drawn), drawn);
    // The cell's frame and the preview: a border 1 wide with rounded corners, the preview's layer tree rounded too and
    // wider than its view by 5 points.
    ASSERT_TRUE(cell->layer());
    EXPECT_EQ(cell->layer()->frame(), cell->bounds());
    EXPECT_EQ(cell->layer()->borderWidth(), 1);
    EXPECT_EQ(cell->layer()->cornerRadius(), 6);
    const auto root = cell->previewLayer()->layer();
    EXPECT_EQ(root->cornerRadius(), 5);
    EXPECT_EQ(root->superlayer(), cell->previewView->layer());
    EXPECT_EQ(root->indexInSuperlayer(), std::optional<size_t>(0));
    const Rect host = cell->previewView->layer()->bounds();
    EXPECT_EQ(root->frame(), Rect(host.minX(), host.minY(), host.width() + 5, host.height()));
    // The remove button: invisible until the pointer enters the row, gone when it leaves, invisible after a new
    // tracking area.
    auto row = std::dynamic_pointer_cast<SubtitleLanguageRowView>(page->tableView->rowViewAt(0, true));
    ASSERT_TRUE(row);
    row->updateTrackingAreas();
    ASSERT_TRUE(row->trackingArea());
    EXPECT_EQ(row->trackingArea()->options(), 1u | 128u);
    EXPECT_EQ(cell->removeButton->alphaValue(), 0);
    row->mouseEntered(Event{});
    EXPECT_EQ(cell->removeButton->alphaValue(), 1);
    row->mouseExited(Event{});
    EXPECT_EQ(cell->removeButton->alphaValue(), 0);
    row->mouseEntered(Event{});
    row->updateTrackingAreas();
    EXPECT_EQ(cell->removeButton->alphaValue(), 0);
    EXPECT_FALSE(cell->removeButton->isHidden());
    auto defaultCell = page->cell(1);
    ASSERT_TRUE(defaultCell);
    EXPECT_TRUE(defaultCell->removeButton->isHidden());
    // The stop image: a light-grey copy in the light appearance, the template itself in the dark one.
    window->setAppearance(Appearance::named(Appearance::aqua));
    cell->updateLayer();
    EXPECT_FALSE(cell->removeButton->image().isTemplate());
    window->setAppearance(Appearance::named(Appearance::darkAqua));
    cell->updateLayer();
    EXPECT_TRUE(cell->removeButton->image().isTemplate());
    // A display with another backing scale: the preview renders at that scale.
    Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60),
                        Screen::make({1920, 0, 1920, 1080}, {1920, 0, 1920, 1055}, 2, 60)});
    EXPECT_EQ(cell->previewLayer()->layer()->contentsScale(), 1);
    window->setFrameOrigin({2100, 100});
    EXPECT_EQ(cell->previewLayer()->layer()->contentsScale(), 2);
    EXPECT_EQ(cell->previewOSD()->contentsScale(), 2);
}

TEST_F(SubtitlePageTest, TheDefaultStylesWhiteTextReadsOnTheLightBackground) {
    // The default style (white text, a thin black outline and a soft shadow) previewed at the preview's width: its
    // outline and shadow scaled down with it used to fade to nothing, leaving white on light grey. The composited
    // preview keeps the light background around the text and rings the white glyphs with dark ink. Each case: the
    // backing scale the preview is drawn at.
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        defaults::setLanguageSubtitleOutputs(*store(), {});
        load();
        window->setAppearance(Appearance::named(Appearance::aqua));
        auto cell = page->cell(0);
        ASSERT_TRUE(cell);
        ASSERT_EQ(cell->previewOSD()->attributedString()->utf8(), localized("Preview > Default Style"));
        ASSERT_EQ(cell->subtitleStyle(), SubtitleStyle());
        cell->updateLayer();
        cell->previewLayer()->layer()->setContentsScale(scale);
        cell->previewLayer()->updateContentsScale();
        cell->previewOSD()->setContentsScale(scale);
        // The stored style is what the row holds; only its drawing is thickened.
        SubtitleStyle previewed;
        previewed.fontSize = SubtitleLanguageCellView::kPreviewFontSize;
        EXPECT_EQ(cell->previewOSD()->style(), previewed);

        auto backgroundLayer = cell->previewLayer()->backgroundLayer();
        ASSERT_TRUE(backgroundLayer && backgroundLayer->backgroundColor());
        const Color background = *backgroundLayer->backgroundColor();
        const auto luminance = [](const Color& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; };
        ASSERT_GT(luminance(background), 0.8) << "the light appearance's window background";

        auto root = cell->previewLayer()->layer();
        const Image shot = LayerCompositor::composite(*root, scale);
        ASSERT_TRUE(shot.isBitmap());
        const Rect text = cell->previewOSD()->textFrame();
        ASSERT_GT(text.width(), 0);
        // The background the page asks for stands beside the text (clear of the rounded corners).
        ASSERT_GT(text.minX(), 12);
        const Color beside = shot.pixel(int((text.minX() - 8) * scale), shot.pixelsHigh() / 2);
        EXPECT_NEAR(luminance(beside), luminance(background), 0.02);
        // Inside the text's frame (y up in the layer, rows top down in the picture): the white fill, and the dark ink
        // (darker than the light background by more than half the scale) that outlines it.
        int fill = 0, ink = 0;
        const int x0 = int(std::floor(text.minX() * scale)), x1 = int(std::ceil(text.maxX() * scale));
        const int rows = shot.pixelsHigh();
        const int y0 = int(std::floor(text.minY() * scale)), y1 = int(std::ceil(text.maxY() * scale));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double l = luminance(shot.pixel(x, rows - 1 - y));
                if (l > luminance(background) + 0.04) ++fill;
                if (l < luminance(background) - 0.6) ++ink;
            }
        ASSERT_GT(fill, 0) << "the white glyphs are drawn";
        // Every glyph stroke has dark ink on both sides, as it has on a film: more than a trace along the edges.
        EXPECT_GE(ink, fill / 2) << "dark ink " << ink << " around " << fill << " white pixels";
        window->close();
        window.reset();
    }
}

TEST_F(SubtitlePageTest, TheRowsPullDownScrollsToTheRowItNames) {
    for (const char* code : {"ara", "zho", "eng", "fra", "deu", "jpn"}) defaults::setLanguageSubtitleOutputs(*store(), [&] {
            auto all = defaults::languageSubtitleOutputs(*store());
            all[LanguageCode(code)] = SubtitleOutputs{};
            return all;
        }());
    load();
    auto popUp = page->showLanguagePopUpButton;
    ASSERT_TRUE(popUp);
    EXPECT_TRUE(popUp->pullsDown());
    // The title item (hidden in the menu, tag -1), the six languages in row order, a separator and the default row.
    ASSERT_EQ(popUp->numberOfItems(), 9);
    EXPECT_TRUE(popUp->itemAt(0)->isHidden());
    EXPECT_EQ(popUp->itemAt(0)->tag(), -1);
    for (long row = 0; row < 6; ++row) {
        auto item = popUp->itemAt(row + 1);
        EXPECT_EQ(item->tag(), row);
        EXPECT_EQ(item->action(), "showSubtitleLanguageCellView:");
        ASSERT_TRUE(page->cell(row));
        EXPECT_EQ(item->title(), page->cell(row)->previewOSD()->attributedString()->utf8());
    }
    EXPECT_TRUE(popUp->itemAt(7)->isSeparatorItem());
    EXPECT_EQ(popUp->itemAt(8)->title(), localized("Preview > Default Style"));
    EXPECT_EQ(popUp->itemAt(8)->tag(), 6);
    // Choosing an item through the button scrolls the table to that row.
    auto menus = std::make_shared<ScriptedMenuPresenter>();
    Menu::setPresenter(menus);
    auto inSight = [&](long row) {
        const auto visible = page->tableView->visibleRect();
        const auto r = page->tableView->rectOfRow(row);
        return r.minY() >= visible.minY() - 0.5 && r.maxY() <= visible.maxY() + 0.5;
    };
    ASSERT_FALSE(inSight(6));
    menus->chooseTitle(localized("Preview > Default Style"));
    popUp->performClick(nullptr);
    EXPECT_TRUE(inSight(6));
    EXPECT_FALSE(inSight(0));
    menus->chooseTitle(popUp->itemAt(1)->title());
    popUp->performClick(nullptr);
    EXPECT_TRUE(inSight(0));
    // A negative tag or one past the rows leaves the table where it is.
    const auto before = page->tableView->visibleRect();
    for (long tag : {-1L, 7L, 100L}) {
        auto item = MenuItem::make("x", "showSubtitleLanguageCellView:");
        item->setTag(tag);
        item->setTarget(page);
        platform::Application::shared()->sendAction(item->action(), item->target(), item.get());
        EXPECT_EQ(page->tableView->visibleRect(), before) << tag;
    }
    // The pull-down follows the rows: a removed language leaves it, an added one joins it in order.
    page->removeLanguage(0);
    EXPECT_EQ(popUp->numberOfItems(), 8);
    page->addLanguage("kor");
    std::vector<std::string> titles;
    for (long i = 1; i < popUp->numberOfItems(); ++i) titles.push_back(popUp->itemAt(i)->title());
    EXPECT_NE(std::find(titles.begin(), titles.end(), page->cell(page->numberOfRows(*page->tableView) - 2)
                                                            ->previewOSD()->attributedString()->utf8()),
              titles.end());
}

TEST_F(SubtitlePageTest, AStyleEditedInTheEditorIsStoredAndAnnouncedOnce) {
    defaults::setLanguageSubtitleOutputs(*store(), {{LanguageCode("kor"), SubtitleOutputs{}}});
    load();
    std::vector<std::string> names;
    auto token = NotificationCenter::defaultCenter().addObserver(SubtitleStyleDidChangeNotification, nullptr, [&](const Notification& n) {
        names.push_back(n.info<std::string>("name").value_or(""));
    });
    page->editSubtitleStyle(0);
    ASSERT_TRUE(page->subtitleStyleWindowController);
    page->subtitleStyleWindowController->setValueForKey(std::any(4.0), "outlineWidth");
    EXPECT_EQ(names, std::vector<std::string>{"kor"});
    EXPECT_EQ(defaults::languageSubtitleOutputs(*store()).at(LanguageCode("kor")).display.style.outlineWidth, 4);
    EXPECT_EQ(page->cell(0)->previewOSD()->style().outlineWidth, 4);
    NotificationCenter::defaultCenter().removeObserver(token);
    if (auto sheet = page->subtitleStyleWindowController->window(); sheet && window) window->endSheet(sheet);
}

}  // namespace

namespace {

// Every location title of a row's pop-ups fits beside the pop-up's arrows: the title, centred on the button, ends
// before the arrows begin (16 points from the right edge), so none is cut or run over ("Lower Letter Box" is the
// longest vertical one, "Screen Right" the longest horizontal one).
TEST_F(SubtitlePageTest, EveryLocationTitleFitsItsPopUpBesideTheArrows) {
    auto cell = SubtitleLanguageCellView::make();
    struct Case {
        const char* axis;
        std::shared_ptr<PopUpButton> popUp;
    };
    for (const auto& c : {Case{"vertical", cell->vLocationPopUpButton}, Case{"horizontal", cell->hLocationPopUpButton}}) {
        SCOPED_TRACE(c.axis);
        ASSERT_TRUE(c.popUp);
        const double width = c.popUp->frame().width();
        for (const auto& item : c.popUp->menu()->items()) {
            if (item->isSeparatorItem()) continue;
            SCOPED_TRACE(item->title());
            const double title =
                measureText(AttributedString::fromUtf8(item->title(), {{TextAttribute::font, c.popUp->font()}})).width;
            EXPECT_LE(width / 2 + title / 2, width - 16) << "the title runs into the arrows";
        }
        // The row's controls stay inside the cell and apart.
        EXPECT_LE(c.popUp->frame().maxX(), cell->removeButton->frame().minX());
    }
    EXPECT_LE(cell->vLocationPopUpButton->frame().maxX(), cell->hLocationPopUpButton->frame().minX());
}

}  // namespace
