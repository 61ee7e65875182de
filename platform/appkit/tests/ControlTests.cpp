#include "AppKitTestSupport.h"

#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Controllers.h"
#include "platform/graphics/RecordingContext.h"

using namespace platform;
using namespace appkit_test;

namespace {

class ControlTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        window = makeWindow({0, 0, 400, 300});
        window->addAction("changed:", [this](Object* sender) { senders.push_back(sender); });
    }
    void click(Point p, int count = 1, uint64_t flags = 0) {
        app->sendEvent(Event::mouse(EventType::leftMouseDown, p, flags, count, window));
        app->sendEvent(Event::mouse(EventType::leftMouseUp, p, flags, count, window));
    }
    std::shared_ptr<Window> window;
    std::vector<Object*> senders;
};

TEST_F(ControlTest, ButtonsClickCycleStatesAndAnswerKeyEquivalents) {
    auto button = Button::make("Loop", "changed:", {10, 10, 80, 24});
    button->setButtonType(ButtonType::pushOnPushOff);
    button->setAllowsMixedState(true);
    window->contentView()->addSubview(button);
    std::vector<int> states;
    for (int i = 0; i < 4; ++i) {
        click({20, 20});
        states.push_back(button->state());
    }
    // off → mixed → on → off → mixed, as the platform cycles three states.
    EXPECT_EQ(states, (std::vector<int>{ControlState::mixed, ControlState::on, ControlState::off, ControlState::mixed}));
    EXPECT_EQ(senders.size(), 4u);
    EXPECT_EQ(senders.back(), button.get());
    // Releasing outside does nothing; a disabled button does nothing.
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {20, 20}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, {200, 200}, 0, 1, window));
    EXPECT_FALSE(button->isHighlighted());
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {200, 200}, 0, 1, window));
    button->setEnabled(false);
    click({20, 20});
    EXPECT_EQ(senders.size(), 4u);
    button->setEnabled(true);
    // Return clicks the default button.
    button->setKeyEquivalent("\r");
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::returnKey, "\r", "\r", 0, window));
    EXPECT_EQ(senders.size(), 5u);
    // Toggle buttons show their alternate image while on; momentary-change buttons while pressed.
    auto cell = button->buttonCell();
    cell->setButtonType(ButtonType::toggle);
    cell->setState(ControlState::on);
    EXPECT_TRUE(cell->showsAlternate());
    cell->setButtonType(ButtonType::momentaryChange);
    EXPECT_FALSE(cell->showsAlternate());
    cell->setHighlighted(true);
    EXPECT_TRUE(cell->showsAlternate());
}

TEST_F(ControlTest, AButtonShowingItsBorderOnlyUnderThePointerDrawsItThen) {
    class CountingCell : public ButtonCell {
    public:
        int bezels = 0;
        void drawBezelWithFrame(GraphicsContext&, Rect, View&) override { ++bezels; }
    };
    auto cell = std::make_shared<CountingCell>();
    auto button = std::make_shared<Button>(Rect{10, 10, 100, 24}, cell);
    button->setTitle("Name");
    button->setBordered(true);
    cell->setShowsBorderOnlyWhileMouseInside(true);
    window->contentView()->addSubview(button);
    RecordingContext context({400, 300});
    const auto draw = [&] {
        cell->bezels = 0;
        button->draw(context, button->bounds());
        return cell->bezels;
    };
    app->sendEvent(Event::mouse(EventType::mouseMoved, {300, 200}, 0, 0, window));
    EXPECT_EQ(draw(), 0);
    app->sendEvent(Event::mouse(EventType::mouseMoved, {50, 20}, 0, 0, window));
    EXPECT_TRUE(cell->isMouseInside());
    EXPECT_EQ(draw(), 1);
    app->sendEvent(Event::mouse(EventType::mouseMoved, {300, 200}, 0, 0, window));
    EXPECT_EQ(draw(), 0);
    // A button that shows its border always draws it wherever the pointer is.
    cell->setShowsBorderOnlyWhileMouseInside(false);
    EXPECT_EQ(draw(), 1);
}

// A label that wraps its words and is not held to one line shows a text wider than itself on as many lines as it
// needs, from its top, each within its width; held to one line it keeps one.
TEST_F(ControlTest, AWrappingLabelShowsALongTextOnSeveralLinesWithinItsWidth) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    auto label = TextField::labelWithString(text, {10, 10, 120, 100});
    label->setLineBreakMode(LineBreakMode::byWordWrapping);
    label->textFieldCell()->setUsesSingleLineMode(false);
    window->contentView()->addSubview(label);
    RecordingContext context({400, 300});
    label->draw(context, label->bounds());
    const auto runs = context.opsOf(RecordingContext::OpKind::drawGlyphs);
    ASSERT_GE(runs.size(), 2u) << context.dump();
    std::string shown;
    for (size_t i = 0; i < runs.size(); ++i) {
        shown += runs[i].text();
        EXPECT_LE(runs[i].rect.maxX(), 120.5) << runs[i].text();
        if (i > 0) {
            EXPECT_LT(runs[i].origin.y, runs[i - 1].origin.y) << "each line below the one before";
        }
    }
    std::erase(shown, ' ');
    std::string words = text;
    std::erase(words, ' ');
    EXPECT_EQ(shown, words);
    EXPECT_GT(runs.front().origin.y, 100 - 20) << "the first line is not at the top";
    label->textFieldCell()->setUsesSingleLineMode(true);
    RecordingContext single({400, 300});
    label->draw(single, label->bounds());
    EXPECT_EQ(single.opsOf(RecordingContext::OpKind::drawGlyphs).size(), 1u);
}

TEST_F(ControlTest, SlidersTrackClicksAndDragsThroughTheirCellsGeometry) {
    auto slider = std::make_shared<Slider>(Rect{0, 100, 220, 20});
    slider->setMinValue(0);
    slider->setMaxValue(100);
    slider->setAction("changed:");
    window->contentView()->addSubview(slider);
    // Knob 20 wide: values run from x 10 (0) to x 210 (100).
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {110, 110}, 0, 1, window));
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 50);
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, {160, 110}, 0, 1, window));
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 75);
    app->sendEvent(Event::mouse(EventType::leftMouseDragged, {400, 110}, 0, 1, window));
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 100);
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {400, 110}, 0, 1, window));
    EXPECT_EQ(senders.size(), 3u);  // continuous: one action per change
    // Values outside the range are clamped; a range with max = min keeps the minimum.
    slider->setDoubleValue(-5);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0);
    slider->setMaxValue(0);
    EXPECT_DOUBLE_EQ(slider->sliderCell()->valueForPoint({200, 10}), 0);
}

TEST_F(ControlTest, StepperSegmentsAndPopUpButton) {
    auto stepper = std::make_shared<Stepper>(Rect{0, 0, 20, 40});
    stepper->setAction("changed:");
    stepper->stepperCell()->maxValue = 2;
    window->contentView()->addSubview(stepper);
    click({10, 30});
    click({10, 30});
    click({10, 30});  // wraps
    EXPECT_DOUBLE_EQ(stepper->doubleValue(), 0);
    click({10, 5});
    EXPECT_DOUBLE_EQ(stepper->doubleValue(), 2);

    auto segments = std::make_shared<SegmentedControl>(Rect{50, 0, 150, 24});
    segments->setSegmentCount(3);
    segments->setTag(10, 0);
    segments->setTag(20, 1);
    segments->setTag(30, 2);
    segments->setEnabled(false, 2);
    segments->setAction("changed:");
    window->contentView()->addSubview(segments);
    click({110, 10});
    EXPECT_EQ(segments->selectedSegment(), 1);
    click({180, 10});  // disabled segment
    EXPECT_EQ(segments->selectedSegment(), 1);
    EXPECT_TRUE(segments->selectSegmentWithTag(10));
    EXPECT_TRUE(segments->isSelected(0));
    EXPECT_FALSE(segments->isSelected(1));

    auto popup = std::make_shared<PopUpButton>(Rect{210, 0, 120, 24});
    popup->addItems({"Off", "All", "One"});
    popup->itemAt(2)->setTag(7);
    popup->setAction("changed:");
    window->contentView()->addSubview(popup);
    EXPECT_EQ(popup->titleOfSelectedItem(), "Off");
    presenter->chooseTitle("One");
    size_t before = senders.size();
    click({250, 10});
    EXPECT_EQ(popup->indexOfSelectedItem(), 2);
    EXPECT_EQ(popup->selectedTag(), 7);
    EXPECT_EQ(popup->itemAt(2)->state(), ControlState::on);
    EXPECT_EQ(senders.size(), before + 1);
    EXPECT_EQ(senders.back(), popup.get());
    popup->addItem("All");  // an existing title moves instead of doubling
    EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"Off", "One", "All"}));
}

class FieldDelegate : public TextFieldDelegate {
public:
    std::vector<std::string> log;
    void controlTextDidBeginEditing(TextField&) override { log.push_back("begin"); }
    void controlTextDidChange(TextField& f) override { log.push_back("change:" + f.editedText()); }
    void controlTextDidEndEditing(TextField& f) override { log.push_back("end:" + f.stringValue()); }
};

TEST_F(ControlTest, TextFieldsEditThroughASessionAndEndWithTheirAction) {
    auto field = std::make_shared<TextField>(Rect{10, 10, 200, 22});
    field->setEditable(true);
    field->setStringValue("old");
    field->setAction("changed:");
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    window->contentView()->addSubview(field);
    std::vector<std::pair<bool, TextField*>> host;
    TextField::setEditingObserver([&](TextField& f, bool began) { host.push_back({began, &f}); });
    click({20, 20});
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(window->firstResponder(), field);
    EXPECT_EQ(field->selectionLength(), 3u);  // all selected
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiN, "n", "n", 0, window));
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiE, "é", "é", 0, window));
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::deleteKey, "\x7f", "\x7f", 0, window));
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiW, "w", "w", 0, window));
    EXPECT_EQ(field->editedText(), "nw");
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::returnKey, "\r", "\r", 0, window));
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(field->stringValue(), "nw");
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"begin", "change:n", "change:né", "change:n", "change:nw", "end:nw"}));
    EXPECT_EQ(senders, std::vector<Object*>{field.get()});
    EXPECT_EQ(host.size(), 2u);
    EXPECT_TRUE(host[0].first);
    EXPECT_FALSE(host[1].first);
    // Clicking elsewhere ends editing too (first responder moves), without Return.
    field->selectText();
    field->setEditedText("typed by the host");
    auto other = std::make_shared<Recorder>("other", Rect{300, 200, 50, 50});
    window->contentView()->addSubview(other);
    click({310, 210});
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(field->stringValue(), "typed by the host");
    TextField::setEditingObserver(nullptr);
    // A label never edits.
    auto label = TextField::labelWithString("Label");
    EXPECT_FALSE(label->acceptsFirstResponder());
    // Secure fields show bullets.
    SecureTextField secret;
    secret.setStringValue("pässwd");
    EXPECT_EQ(secret.textFieldCell()->displayedText(), "••••••");
}

// A search field's cancel button (the circle at its right end while it holds text) empties it and sends the empty
// search, whether or not it is editing; a click elsewhere on it starts editing and keeps the text.
TEST_F(ControlTest, ASearchFieldsCancelButtonEmptiesItAndSendsTheEmptySearch) {
    auto field = std::make_shared<SearchField>(Rect{10, 10, 200, 22});
    field->setSendsSearchStringImmediately(true);
    field->setAction("changed:");
    // What a delegate reads of the text when told of a change (the edited text while editing, the value otherwise).
    class SearchDelegate : public TextFieldDelegate {
    public:
        std::vector<std::string> log;
        void controlTextDidChange(TextField& f) override { log.push_back(f.isEditing() ? f.editedText() : f.stringValue()); }
    };
    auto delegate = std::make_shared<SearchDelegate>();
    field->setDelegate(delegate);
    window->contentView()->addSubview(field);
    field->setStringValue("about");
    const Rect circle = field->cancelButtonRect();
    const Point onCircle{10 + circle.midX(), 10 + circle.midY()};
    click({20, 20});
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(field->stringValue(), "about");
    window->makeFirstResponder(nullptr);
    ASSERT_FALSE(field->isEditing());
    senders.clear();
    delegate->log.clear();
    click(onCircle);
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_EQ(senders, std::vector<Object*>{field.get()});
    EXPECT_EQ(delegate->log, std::vector<std::string>{""}) << "the delegate did not hear of the empty text";
    EXPECT_FALSE(field->isEditing()) << "the cancel button started editing";
    // While editing (the host feeds the typed text), the button empties the edited text.
    click({20, 20});
    ASSERT_TRUE(field->isEditing());
    field->setEditedText("abc");
    senders.clear();
    click(onCircle);
    EXPECT_EQ(field->editedText(), "");
    EXPECT_FALSE(senders.empty());
}

// In a dialog, Return (or the keypad's Enter) typed into a field without an action of its own is the default button's;
// a field with an action keeps Return for itself.
TEST_F(ControlTest, ReturnInAFieldWithoutActionClicksTheDefaultButton) {
    auto field = std::make_shared<TextField>(Rect{10, 10, 200, 22});
    field->setEditable(true);
    window->contentView()->addSubview(field);
    auto button = std::make_shared<Button>(Rect{250, 10, 80, 28});
    button->setKeyEquivalent("\r");
    int clicks = 0;
    auto target = std::make_shared<ActionObject>();
    target->addAction("confirm:", [&](Object*) { ++clicks; });
    button->setTarget(target);
    button->setAction("confirm:");
    window->contentView()->addSubview(button);
    struct Case {
        uint16_t code;
        const char* characters;
        bool ownAction;
        int clicks;
    };
    for (const auto& c : {Case{KeyCode::returnKey, "\r", false, 1}, Case{KeyCode::keypadEnter, "\x03", false, 1},
                          Case{KeyCode::returnKey, "\r", true, 0}}) {
        clicks = 0;
        senders.clear();
        field->setAction(c.ownAction ? "changed:" : "");
        click({20, 20});
        ASSERT_TRUE(field->isEditing());
        app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiA, "a", "a", 0, window));
        app->sendEvent(Event::key(EventType::keyDown, c.code, c.characters, c.characters, 0, window));
        EXPECT_FALSE(field->isEditing()) << int(c.code);
        EXPECT_EQ(clicks, c.clicks) << int(c.code) << " own action " << c.ownAction;
        EXPECT_EQ(senders.size(), c.ownAction ? 1u : 0u);
    }
}

TEST_F(ControlTest, SearchFieldsSendWhileTyping) {
    auto search = std::make_shared<SearchField>(Rect{0, 0, 200, 22});
    search->setAction("changed:");
    window->contentView()->addSubview(search);
    search->selectText();
    search->insertText("ab");
    search->insertText("c");
    EXPECT_EQ(senders.size(), 2u);
    EXPECT_EQ(search->stringValue(), "abc");
    search->cancelSearch();
    EXPECT_EQ(search->stringValue(), "");
}

class Model : public ActionObject {
public:
    double volume = 10;
    long count = 0;
    std::any valueForKey(const std::string& key) const override {
        if (key == "volume") return volume;
        if (key == "count") return count;
        return {};
    }
    void setValueForKey(const std::any& value, const std::string& key) override {
        if (key == "volume") {
            willChangeValueForKey("volume");
            volume = anyAsDouble(value).value_or(0);
            didChangeValueForKey("volume");
        }
    }
    void setCount(long c) {
        willChangeValueForKey("count");
        count = c;
        didChangeValueForKey("count");
    }
};

class IsZero : public ValueTransformer {
public:
    std::any transformedValue(const std::any& v) const override {
        if (auto d = anyAsDouble(v)) return *d == 0;
        return {};
    }
};

TEST_F(ControlTest, BindingsShowTheKeyAndWriteUserChangesBack) {
    auto model = std::make_shared<Model>();
    auto slider = std::make_shared<Slider>(Rect{0, 0, 220, 20});
    slider->setMaxValue(100);
    window->contentView()->addSubview(slider);
    slider->bind("value", model, "volume");
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 10);  // the initial value
    model->setValueForKey(40.0, "volume");
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 40);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {210, 10}, 0, 1, window));
    app->sendEvent(Event::mouse(EventType::leftMouseUp, {210, 10}, 0, 1, window));
    EXPECT_DOUBLE_EQ(model->volume, 100);
    // A transformer by name turns a count into "enabled when zero".
    ValueTransformer::setValueTransformer(std::make_shared<IsZero>(), "IsZeroForTest");
    auto button = Button::make("Clear", "clear:");
    BindingOptions options;
    options.valueTransformerName = "IsZeroForTest";
    button->bind("enabled", model, "count", options);
    EXPECT_TRUE(button->isEnabled());
    model->setCount(3);
    EXPECT_FALSE(button->isEnabled());
    button->unbind("enabled");
    model->setCount(0);
    EXPECT_FALSE(button->isEnabled());
    ValueTransformer::setValueTransformer(nullptr, "IsZeroForTest");
}

TEST_F(ControlTest, PanelsAndAlertsGoThroughThePresenter) {
    auto scripted = std::make_shared<ScriptedPanelPresenter>();
    PanelPresenter::set(scripted);
    auto alert = std::make_shared<Alert>();
    alert->messageText = "Delete?";
    alert->addButton("Delete");
    alert->addButton("Cancel");
    EXPECT_EQ(alert->buttons()[0].keyEquivalent, "\r");
    EXPECT_EQ(alert->buttons()[1].keyEquivalent, "\x1b");
    scripted->answerAlert(ModalResponse::alertSecondButton, true);
    EXPECT_EQ(alert->runModal(), ModalResponse::alertSecondButton);
    EXPECT_TRUE(alert->suppressionButtonOn);
    long sheetAnswer = 0;
    alert->beginSheetModal(window, [&](long r) { sheetAnswer = r; });
    EXPECT_EQ(sheetAnswer, ModalResponse::alertFirstButton);  // no script: the default button
    auto open = std::make_shared<OpenPanel>();
    scripted->answerPanel(ModalResponse::ok, {"/tmp/a.mkv", "/tmp/b.mkv"});
    EXPECT_EQ(open->runModal(), ModalResponse::ok);
    EXPECT_EQ(open->urls().size(), 1u);  // one file unless multiple selection is allowed
    auto save = std::make_shared<SavePanel>();
    EXPECT_EQ(save->runModal(), ModalResponse::cancel);
    EXPECT_TRUE(save->url().empty());
    ASSERT_EQ(scripted->shown().size(), 4u);
    EXPECT_TRUE(scripted->shown()[1].asSheet);
    EXPECT_EQ(scripted->shown()[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    PanelPresenter::set(nullptr);
}

TEST_F(ControlTest, PopoversShowNextToTheirViewAndTransientOnesCloseOnOutsideClicks) {
    auto anchor = std::make_shared<Recorder>("anchor", Rect{100, 100, 40, 20});
    window->contentView()->addSubview(anchor);
    class Delegate : public PopoverDelegate {
    public:
        std::vector<std::string> log;
        void popoverWillShow(Popover&) override { log.push_back("willShow"); }
        void popoverDidClose(Popover&) override { log.push_back("didClose"); }
    };
    auto delegate = std::make_shared<Delegate>();
    auto popover = std::make_shared<Popover>();
    auto content = std::make_shared<ViewController>();
    auto contentView = std::make_shared<Recorder>("content", Rect{0, 0, 200, 100});
    content->setView(contentView);
    popover->setContentViewController(content);
    popover->setBehavior(Popover::Behavior::transient);
    popover->setDelegate(delegate);
    popover->show(anchor->bounds(), anchor, RectEdge::maxY);
    ASSERT_TRUE(popover->isShown());
    Rect f = popover->window()->frame();
    EXPECT_DOUBLE_EQ(f.midX(), 120);
    EXPECT_DOUBLE_EQ(f.minY(), 130);  // 10 points above the anchor's top
    EXPECT_TRUE(popover->window()->isKeyWindow());
    // An action from the popover's content goes on into the owner window's chain.
    std::vector<std::string> log;
    anchor->log = &log;
    anchor->handles("rangeRepeat:");
    popover->window()->makeFirstResponder(contentView);
    EXPECT_TRUE(app->sendAction("rangeRepeat:", nullptr, nullptr));
    EXPECT_EQ(log, std::vector<std::string>{"anchor:rangeRepeat:"});
    // A click in the owner window closes a transient popover.
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {5, 5}, 0, 1, window));
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"willShow", "didClose"}));
    EXPECT_TRUE(window->isKeyWindow());
}

}  // namespace
