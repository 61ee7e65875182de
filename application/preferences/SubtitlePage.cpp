#include "application/preferences/SubtitlePage.h"

#include <algorithm>

#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/menus/SharedMenuItems.h"
#include "application/preferences/Pages.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/speech/SpeechSynthesizer.h"

using namespace platform;
using tavren::defaults::Key;

namespace tavren {

namespace {

constexpr double kRowHeight = 64;

const std::vector<std::pair<const char*, int64_t>>& verticalLocations() {
    static const std::vector<std::pair<const char*, int64_t>> v{
        {"screenTop", -3}, {"upperLetterBox", -2}, {"videoTop", -1}, {"videoCenter", 0},
        {"videoBottom", 1}, {"lowerLetterBox", 2}, {"screenBottom", 3}};
    return v;
}

const std::vector<std::pair<const char*, int64_t>>& horizontalLocations() {
    static const std::vector<std::pair<const char*, int64_t>> h{
        {"screenLeft", -3}, {"videoLeft", -1}, {"videoCenter", 0}, {"videoRight", 1}, {"screenRight", 3}};
    return h;
}

}  // namespace

void SubtitleStylePreview::draw(GraphicsContext& context, Rect) {
    context.saveGState();
    context.setFillColor(Color::white(0.25));
    context.fillRoundedRect(bounds(), 4);
    Attributes a{{TextAttribute::font, Font::systemFont(std::clamp(style.fontSize * 0.6, 9.0, 24.0))},
                 {TextAttribute::foregroundColor, style.textColor}};
    drawTextInRect(context, AttributedString::fromUtf8("Subtitle", a), bounds(), TextAlignment::center);
    context.restoreGState();
}

std::shared_ptr<SubtitlePageView> SubtitlePageView::make(UserDefaults& store) {
    auto page = std::make_shared<SubtitlePageView>(store);
    PageBuilder b(page, store);
    b.popUp(Key::letterBoxLineCount, preferencesText("Letter box:"),
            {{localized("Letter Box > Default"), 0}, {localized("Letter Box > Lower 1 Line"), 1},
             {formatText(localized("Letter Box > Lower %ld Lines"), {int64_t(2)}), 2},
             {formatText(localized("Letter Box > Lower %ld Lines"), {int64_t(3)}), 3},
             {localized("Letter Box > Upper 1 Line"), -1},
             {formatText(localized("Letter Box > Upper %ld Lines"), {int64_t(2)}), -2}});
    b.popUp(Key::subtitleSpeechMode, preferencesText("Speech mode:"),
            {{preferencesText("Queued"), 0}, {preferencesText("Autosync"), 1}, {preferencesText("Concurrent"), 2}});
    b.number(Key::subtitleDelayUnit, preferencesText("Delay step:"), preferencesText("seconds"));
    b.checkBox(Key::usesEmbeddedSubtitles, preferencesText("Use embedded subtitles"));
    b.checkBox(Key::usesExternalSubtitles, preferencesText("Use subtitle files beside the media"));
    b.checkBox(Key::usesRemoteSubtitles, preferencesText("Use subtitles of network media"));
    b.checkBox(Key::usesEmbeddedFonts, preferencesText("Use fonts embedded in the media"));
    b.checkBox(Key::supportsLibassHiDPI, preferencesText("Render styled subtitles at full resolution"));
    b.checkBox(Key::fadesInOutOSDs, preferencesText("Fade subtitles in and out"));
    b.number(Key::osdDepth, preferencesText("Depth (3D media):"));
    b.number(Key::subtitleSpeechVolume, preferencesText("Speech volume:"));
    b.number(Key::subtitleSpeechSpeed, preferencesText("Speech speed:"), preferencesText("words/min."));
    b.number(Key::subtitleSpeechSpeedUnit, preferencesText("Speech speed step:"), preferencesText("words/min."));
    b.words(Key::subtitleSpeechSpeeds, preferencesText("Speech speeds:"));
    {
        auto add = std::make_shared<PopUpButton>(Rect{0, 0, 320, 24}, true);
        add->setIdentifier("addLanguagePopUp");
        add->addItem(preferencesText("Add Language…"));
        for (const auto& code : languageMenuCodes()) {
            add->addItem(languageDisplayName(code));
            add->lastItem()->setRepresentedObject(nullptr);
        }
        std::weak_ptr<SubtitlePageView> weak = page;
        page->addAction("addLanguage:", [weak](Object* sender) {
            auto p = weak.lock();
            auto* popUp = dynamic_cast<PopUpButton*>(sender);
            if (!p || !popUp) return;
            const long index = popUp->indexOfSelectedItem() - 1;
            if (index >= 0 && static_cast<size_t>(index) < languageMenuCodes().size())
                p->addLanguage(languageMenuCodes()[static_cast<size_t>(index)]);
        });
        add->setTarget(page);
        add->setAction("addLanguage:");
        b.row(preferencesText("Language outputs:"), add, 30);
    }
    page->rowsTop_ = page->frame().height();
    b.finish(300);
    // What the builder laid out so far stays; the rows follow below it.
    double top = 0;
    for (const auto& v : page->subviews()) top = std::max(top, v->frame().maxY());
    page->rowsTop_ = top + 8;
    page->rowsView_ = std::make_shared<View>(Rect{20, page->rowsTop_, 720, kRowHeight});
    page->rowsView_->setIdentifier(defaults::storedName(Key::languageSubtitleOutputs));
    page->addSubview(page->rowsView_);
    return page;
}

void SubtitlePageView::awakeFromNib() {
    languageOutputs_ = defaults::languageSubtitleOutputs(store_);
    defaultOutputs_ = defaults::defaultSubtitleOutputs(store_);
    reloadRows();
}

std::string SubtitlePageView::rowName(long row) const {
    if (row < 0 || row >= static_cast<long>(rows_.size())) return {};
    const auto& code = rows_[static_cast<size_t>(row)];
    return code ? code->rawValue() : localized("Preview > Default Style");
}

SubtitleOutputs* SubtitlePageView::outputs(long row) {
    if (row < 0 || row >= static_cast<long>(rows_.size())) return nullptr;
    const auto& code = rows_[static_cast<size_t>(row)];
    if (!code) return &defaultOutputs_;
    auto it = languageOutputs_.find(*code);
    return it == languageOutputs_.end() ? nullptr : &it->second;
}

std::shared_ptr<SubtitleStylePreview> SubtitlePageView::preview(long row) const {
    if (row < 0 || row >= static_cast<long>(previews_.size())) return nullptr;
    return previews_[static_cast<size_t>(row)];
}

void SubtitlePageView::save(long row, const char* key, std::any value) {
    if (row < 0 || row >= static_cast<long>(rows_.size())) return;
    if (rows_[static_cast<size_t>(row)]) defaults::setLanguageSubtitleOutputs(store_, languageOutputs_);
    else defaults::setDefaultSubtitleOutputs(store_, defaultOutputs_);
    if (auto* o = outputs(row); o && preview(row)) {
        preview(row)->style = o->display.style;
        preview(row)->setNeedsDisplay(true);
    }
    if (!key) return;
    static const std::map<std::string, const char*> names{{"location", SubtitleDisplayLocationDidChangeNotification},
                                                          {"style", SubtitleStyleDidChangeNotification},
                                                          {"voice", SubtitleSpeechVoiceDidChangeNotification},
                                                          {"speed", SubtitleSpeechSpeedDidChangeNotification}};
    NotificationCenter::defaultCenter().post(names.at(key), nullptr, {{key, std::move(value)}, {"name", rowName(row)}});
}

void SubtitlePageView::reloadRows() {
    rows_.clear();
    for (const auto& [code, _] : languageOutputs_) rows_.push_back(code);
    rows_.push_back(std::nullopt);
    for (auto v : std::vector<std::shared_ptr<View>>(rowsView_->subviews())) v->removeFromSuperview();
    previews_.clear();
    rowVoices_.clear();
    auto self = std::static_pointer_cast<SubtitlePageView>(shared_from_this());
    const auto voices = SpeechSynthesizer::availableVoiceInfos();
    for (long row = 0; row < static_cast<long>(rows_.size()); ++row) {
        const SubtitleOutputs& o = *outputs(row);
        const double y = kRowHeight * static_cast<double>(row);
        auto rowView = std::make_shared<View>(Rect{0, y, 720, kRowHeight - 4});
        rowView->setIdentifier("subtitleRow." + std::to_string(row));
        const auto& code = rows_[static_cast<size_t>(row)];
        std::string title = localized("Preview > Default Style");
        if (code) {
            auto info = code->info();
            title = info ? info->nativeName.value_or(info->englishName) : code->rawValue();
        }
        auto label = TextField::labelWithString(title, {0, 4, 150, 18});
        rowView->addSubview(label);
        auto tagged = [&](std::shared_ptr<Control> c, const std::string& id, const Selector& action) {
            c->setTag(row);
            c->setIdentifier(id + "." + std::to_string(row));
            c->setTarget(self);
            c->setAction(action);
            rowView->addSubview(c);
            return c;
        };
        auto display = Button::make(preferencesText("Display"), "", {160, 2, 80, 20});
        display->setButtonType(ButtonType::switchButton);
        display->setBordered(false);
        display->setState(o.display.isEnabled);
        tagged(display, "display", "toggleDisplay:");
        tagged(Button::make(preferencesText("Style…"), "", {245, 0, 80, 24}), "style", "editSubtitleStyle:");
        auto v = std::make_shared<PopUpButton>(Rect{330, 0, 150, 24});
        for (auto [name, raw] : verticalLocations()) {
            v->addItem(localized(std::string("PlayerLayer.SubtitleOSD.Location.Vertical.") + name));
            v->lastItem()->setTag(static_cast<long>(raw));
        }
        v->selectItemWithTag(static_cast<long>(o.display.location.vertical));
        tagged(v, "vLocation", "vLocationSelected:");
        auto h = std::make_shared<PopUpButton>(Rect{485, 0, 150, 24});
        for (auto [name, raw] : horizontalLocations()) {
            h->addItem(localized(std::string("PlayerLayer.SubtitleOSD.Location.Horizontal.") + name));
            h->lastItem()->setTag(static_cast<long>(raw));
        }
        h->selectItemWithTag(static_cast<long>(o.display.location.horizontal));
        tagged(h, "hLocation", "hLocationSelected:");
        auto speech = Button::make(preferencesText("Speak"), "", {160, 32, 80, 20});
        speech->setButtonType(ButtonType::switchButton);
        speech->setBordered(false);
        speech->setState(o.speech.isEnabled);
        tagged(speech, "speech", "toggleSpeech:");
        auto voice = std::make_shared<PopUpButton>(Rect{245, 30, 235, 24});
        voice->addItem(preferencesText("System Default"));
        std::vector<std::string> offered;
        for (const auto& info : voices) {
            if (code && LanguageCode::initWithLocale(info.language) != code) continue;
            voice->addItem(info.name);
            offered.push_back(info.identifier);
            if (info.identifier == o.speech.voice) voice->selectItemAt(static_cast<long>(offered.size()));
        }
        rowVoices_.push_back(offered);
        tagged(voice, "voice", "voiceSelected:");
        auto speed = std::make_shared<TextField>(Rect{485, 32, 60, 20});
        speed->setEditable(true);
        speed->setBezeled(true);
        speed->setIntegerValue(static_cast<long>(o.speech.speed));
        tagged(speed, "speed", "speedChanged:");
        if (code) tagged(Button::make("−", "", {690, 0, 26, 24}), "remove", "removeLanguage:");
        auto preview = std::make_shared<SubtitleStylePreview>(Rect{560, 30, 150, 26});
        preview->style = o.display.style;
        rowView->addSubview(preview);
        previews_.push_back(preview);
        rowsView_->addSubview(rowView);
    }
    const double height = kRowHeight * static_cast<double>(rows_.size());
    rowsView_->setFrameSize({720, height});
    setFrameSize({frame().width(), std::max(frame().height(), rowsTop_ + height + 20)});
}

void SubtitlePageView::addLanguage(const std::string& text) {
    auto code = LanguageCode::init(text);
    if (!code) return;
    languageOutputs_[*code] = SubtitleOutputs{};
    defaults::setLanguageSubtitleOutputs(store_, languageOutputs_);
    reloadRows();
    const long row = static_cast<long>(std::find(rows_.begin(), rows_.end(), std::optional<LanguageCode>(*code)) - rows_.begin());
    const SubtitleOutputs& o = languageOutputs_[*code];
    const std::string name = code->rawValue();
    auto& center = NotificationCenter::defaultCenter();
    center.post(SubtitleDisplayLocationDidChangeNotification, nullptr, {{"location", o.display.location}, {"name", name}});
    center.post(SubtitleStyleDidChangeNotification, nullptr, {{"style", o.display.style}, {"name", name}});
    center.post(SubtitleSpeechVoiceDidChangeNotification, nullptr, {{"voice", o.speech.voice}, {"name", name}});
    center.post(SubtitleSpeechSpeedDidChangeNotification, nullptr, {{"speed", o.speech.speed}, {"name", name}});
    (void)row;
}

void SubtitlePageView::removeLanguage(long row) {
    if (row < 0 || row >= static_cast<long>(rows_.size()) || !rows_[static_cast<size_t>(row)]) return;
    languageOutputs_.erase(*rows_[static_cast<size_t>(row)]);
    defaults::setLanguageSubtitleOutputs(store_, languageOutputs_);
    reloadRows();
}

void SubtitlePageView::toggleDisplay(long row, bool on) {
    if (auto* o = outputs(row)) {
        o->display.isEnabled = on;
        save(row, nullptr, {});
    }
}

void SubtitlePageView::toggleSpeech(long row, bool on) {
    if (auto* o = outputs(row)) {
        o->speech.isEnabled = on;
        save(row, nullptr, {});
    }
}

void SubtitlePageView::selectLocation(long row, std::optional<int64_t> vertical, std::optional<int64_t> horizontal) {
    auto* o = outputs(row);
    if (!o) return;
    if (vertical)
        if (auto v = makeEnum<SubtitleOSDLocation::Vertical>(*vertical)) o->display.location.vertical = *v;
    if (horizontal)
        if (auto h = makeEnum<SubtitleOSDLocation::Horizontal>(*horizontal)) o->display.location.horizontal = *h;
    save(row, "location", o->display.location);
}

const std::vector<std::string>& SubtitlePageView::voices(long row) const {
    static const std::vector<std::string> none;
    if (row < 0 || row >= static_cast<long>(rowVoices_.size())) return none;
    return rowVoices_[static_cast<size_t>(row)];
}

void SubtitlePageView::selectVoice(long row, const std::string& voice) {
    if (auto* o = outputs(row)) {
        o->speech.voice = voice;
        save(row, "voice", voice);
    }
}

void SubtitlePageView::changeSpeed(long row, float speed) {
    if (auto* o = outputs(row)) {
        o->speech.speed = speed;
        save(row, "speed", speed);
    }
}

void SubtitlePageView::updateStyle(long row, const SubtitleStyle& style) {
    if (auto* o = outputs(row)) {
        o->display.style = style;
        save(row, "style", style);
    }
}

void SubtitlePageView::editSubtitleStyle(long row) {
    auto* o = outputs(row);
    if (!o) return;
    if (!subtitleStyleWindowController) subtitleStyleWindowController = SubtitleStyleWindowController::make();
    auto window = subtitleStyleWindowController->window();
    if (!window) return;
    std::weak_ptr<SubtitlePageView> weak = std::static_pointer_cast<SubtitlePageView>(weak_from_this().lock());
    subtitleStyleWindowController->edit(rowName(row), o->display.style, [weak, row](const SubtitleStyle& style) {
        if (auto p = weak.lock()) p->updateStyle(row, style);
    });
    if (auto parent = this->window()) parent->beginSheet(window);
}

std::shared_ptr<PreferencePageView> makeSubtitlePage(UserDefaults& store) {
    auto page = SubtitlePageView::make(store);
    std::weak_ptr<SubtitlePageView> weak = page;
    auto on = [weak](auto body) {
        return [weak, body](Object* sender) {
            auto p = weak.lock();
            auto* c = dynamic_cast<Control*>(sender);
            if (p && c) body(*p, *c);
        };
    };
    page->addAction("toggleDisplay:", on([](SubtitlePageView& p, Control& c) { p.toggleDisplay(c.tag(), dynamic_cast<Button&>(c).state() != 0); }));
    page->addAction("toggleSpeech:", on([](SubtitlePageView& p, Control& c) { p.toggleSpeech(c.tag(), dynamic_cast<Button&>(c).state() != 0); }));
    page->addAction("editSubtitleStyle:", on([](SubtitlePageView& p, Control& c) { p.editSubtitleStyle(c.tag()); }));
    page->addAction("vLocationSelected:", on([](SubtitlePageView& p, Control& c) {
                        p.selectLocation(c.tag(), dynamic_cast<PopUpButton&>(c).selectedTag(), std::nullopt);
                    }));
    page->addAction("hLocationSelected:", on([](SubtitlePageView& p, Control& c) {
                        p.selectLocation(c.tag(), std::nullopt, dynamic_cast<PopUpButton&>(c).selectedTag());
                    }));
    page->addAction("voiceSelected:", on([](SubtitlePageView& p, Control& c) {
                        const long index = dynamic_cast<PopUpButton&>(c).indexOfSelectedItem() - 1;
                        const auto& offered = p.voices(c.tag());
                        p.selectVoice(c.tag(), index < 0 || index >= static_cast<long>(offered.size())
                                                   ? std::string()
                                                   : offered[static_cast<size_t>(index)]);
                    }));
    page->addAction("speedChanged:", on([](SubtitlePageView& p, Control& c) {
                        if (auto v = finiteReal(c.stringValue()); v && *v > 0) p.changeSpeed(c.tag(), static_cast<float>(*v));
                    }));
    page->addAction("removeLanguage:", on([](SubtitlePageView& p, Control& c) { p.removeLanguage(c.tag()); }));
    return page;
}

}  // namespace tavren
