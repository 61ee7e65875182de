/*
 * Builds the media and playlist panels in code and registers them as named interfaces. When an
 * interface is loaded, its builder lays out the fixed controls, connects outlets by name and puts
 * a table into a scroll view. The tables are given cell factories, not cells: the media table has
 * one per row kind, which runs makeCell and then awakeFromNib. Many outlets are weak, so a control
 * must be in the view tree before the function that made it returns. Frames are counted from the
 * bottom left for a panel 320 wide.
 */
#include "application/panels/media/PanelInterfaces.h"

#include <mutex>

#include "application/panels/InterfaceResources.h"
#include "application/panels/playlist/PlaylistPanelView.h"
#include "application/panels/rows/AudioRows.h"
#include "application/panels/rows/SubtitleRows.h"
#include "application/panels/rows/VideoRows.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/Slider.h"

namespace tavren {

using namespace platform;
using RT = MediaPanelView::RowType;

namespace {

// The width that the panels and cells are laid out for. Right edges are derived from it: a label
// at x 4 of width W - 8 ends at 316, which leaves 4 points on either side.
constexpr double W = 320;

// A label of a row: drawn in the panel's text colour, cut in the middle, its whole text in a tip when cut.
template <typename Field = TextField>
std::shared_ptr<Field> label(View& parent, const std::string& text, Rect frame,
                             std::shared_ptr<TextFieldCell> cell = std::make_shared<ThemeTextFieldCell>()) {
    // The default cell is created anew for each call, so no two labels share one. Field lets a
    // caller put in a text field subclass, as the track row does with TrackTextField.
    auto field = std::make_shared<Field>(frame, std::move(cell));
    field->setStringValue(text);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    // The parent's subview list keeps the field alive once the caller has stored it in a weak
    // outlet.
    parent.addSubview(field);
    return field;
}

// A line's time or text in the subtitle list: a label, so its clicks are the list's, which selects and opens its
// lines.
class ListLineLabel : public TextField {
public:
    explicit ListLineLabel(Rect frame) : TextField(frame) {
        setEditable(false);
        setSelectable(false);
        setBezeled(false);
        setDrawsBackground(false);
    }
};

// A row's value (a delay, a speech volume or speed, a filter's input): text until a click edits it, with all of it
// selected on a white ground; Return or leaving the field applies what was typed and makes it text again.
std::shared_ptr<TextField> valueField(View& parent, Rect frame) {
    auto field = std::make_shared<EditableTextField>(frame, std::make_shared<TextFieldCell>());
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    // The background is on but clear, so at rest the row's own ground shows through.
    field->setDrawsBackground(true);
    field->setBackgroundColor(SystemColor::clearColor());
    field->setAlignment(TextAlignment::right);
    parent.addSubview(field);
    // Called by hand because the field is made in code. It comes last, when the field is
    // configured and already has its parent.
    field->awakeFromNib();
    return field;
}

// A button of a row: its title drawn heavier in the panel's text colour.
std::shared_ptr<Button> button(View& parent, const std::string& title, const std::string& action, Rect frame) {
    auto b = std::make_shared<Button>(frame, std::make_shared<ThemeButtonCell>());
    b->setTitle(title);
    // No target is set here. By AppKit's rule such an action is looked up along the responder
    // chain, unless a target is given to the button later.
    b->setAction(action);
    b->setBordered(true);
    parent.addSubview(b);
    return b;
}

// A panel's title: a band of the panel's group colour under the text.
std::shared_ptr<TextField> titleLabel(Rect frame) {
    auto field = std::make_shared<TextField>(frame, std::make_shared<TitleTextFieldCell>());
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    return field;
}

std::shared_ptr<ImageButton> imageButton(View& parent, const std::string& image, const std::string& action, Rect frame) {
    auto b = std::make_shared<ImageButton>(frame);
    // The button is given the image's name, not the image itself.
    b->imageName = image;
    b->setAction(action);
    b->setBordered(false);
    parent.addSubview(b);
    return b;
}

std::shared_ptr<PopUpButton> popUpButton(View& parent, Rect frame) {
    auto p = std::make_shared<PopUpButton>(frame);
    parent.addSubview(p);
    return p;
}

std::shared_ptr<SegmentedControl> segments(View& parent, const std::vector<std::string>& labels, Rect frame,
                                           SegmentedControl::TrackingMode mode) {
    auto s = std::make_shared<SegmentedControl>(frame);
    // The count has to be set before the labels, which are stored by segment index. The list's
    // length decides it, so {""} makes one blank segment and {"", ""} makes two.
    s->setSegmentCount(static_cast<long>(labels.size()));
    for (size_t i = 0; i < labels.size(); ++i) s->setLabel(labels[i], static_cast<long>(i));
    s->setTrackingMode(mode);
    parent.addSubview(s);
    return s;
}

std::shared_ptr<Slider> slider(View& parent, Rect frame, double minimum, double maximum) {
    auto s = std::make_shared<Slider>(frame);
    s->setMinValue(minimum);
    s->setMaxValue(maximum);
    // A continuous slider sends its action throughout a drag, not just when the mouse is released.
    s->setContinuous(true);
    parent.addSubview(s);
    return s;
}

template <typename T>
std::shared_ptr<T> make(double height) {
    // The cell starts at the full panel width. The height is the one its controls are placed for,
    // so frames inside the cell have to be changed together with it.
    return std::make_shared<T>(Rect{0, 0, W, height});
}

// The sync rows (audio and subtitle): a label, the value field and the pull, push and revert buttons.
template <typename C>
void layOutSync(C& cell, const std::string& prefix) {
    // A template because the two sync cells are separate classes with the same outlet names. The
    // controls run from left to right with small gaps: label to 100, value 102 to 158, pull to
    // 208, push 210 to 258, revert 262 to 282.
    cell.label = label(cell, "", {4, 4, 96, 18});
    cell.textField = valueField(cell, {102, 4, 56, 18});
    // With an empty prefix this gives "pullSync:". Both callers pass an empty prefix and then set
    // the full action names themselves, so the names built here do not last.
    cell.pullButton = button(cell, "-", prefix + "pull" + "Sync:", {160, 2, 48, 22});
    cell.pushButton = button(cell, "+", prefix + "push" + "Sync:", {210, 2, 48, 22});
    auto revert = imageButton(cell, ResourceImageName::sync, prefix + "revert" + "Sync:", {262, 4, 20, 18});
    cell.revertButton = revert;
}

// Creates the cell of one row kind, with its controls in place and its outlets filled but
// awakeFromNib not yet called. There is no default case, so a compiler can warn when a new kind is
// left out.
std::shared_ptr<View> makeCell(RT type) {
    switch (type) {
        case RT::separator: return make<SeparatorCellView>(17);
        case RT::text: {
            auto cell = make<TableCellView>(20);
            cell->textField = label(*cell, "", {4, 1, W - 8, 18});
            return cell;
        }
        case RT::check:
        case RT::button:
        case RT::tableButton: {
            // Three kinds share this cell class, and only check turns its button into a check box.
            // Title and action start empty.
            auto cell = make<ButtonCellView>(20);
            auto b = button(*cell, "", "", {4, 0, W - 8, 20});
            if (type == RT::check) b->setButtonType(ButtonType::switchButton);
            cell->button = b;
            return cell;
        }
        case RT::url: {
            auto cell = make<URLCellView>(20);
            auto icon = std::make_shared<Button>(Rect{4, 2, 16, 16});
            icon->setBordered(false);
            // The icon's action goes straight to its cell, which handles it through the closure
            // added below. The string given to setAction and the one given to addAction must stay
            // the same.
            icon->setTarget(cell);
            icon->setAction("buttonClicked:");
            cell->addSubview(icon);
            cell->button = icon;
            cell->textField = label(*cell, "", {24, 1, W - 28, 18});
            // The cell stores this closure, so a strong capture would make the cell own itself and
            // never be freed. The weak pointer is locked for the length of the call.
            cell->addAction("buttonClicked:", [weak = std::weak_ptr<URLCellView>(cell)](Object* sender) {
                if (auto c = weak.lock()) c->buttonClicked(sender);
            });
            return cell;
        }
        case RT::track: {
            auto cell = make<TrackCellView>(20);
            auto check = std::make_shared<TrackCheckButton>(Rect{2, 1, 18, 18});
            // The box reports to the cell, so a click ends in toggleTrack by way of the action
            // added below.
            check->setTarget(cell);
            check->setAction("toggleTrack:");
            cell->addSubview(check);
            cell->checkButton = check;
            // A click on the summary clicks the track's box. The summary starts with the track's kind icon, which
            // lies exactly under the options button when the row shows it: the button stands above the summary, so
            // it is drawn over the icon and takes the clicks there, and the summary's words begin past it.
            auto summary = label<TrackTextField>(*cell, "", {19, 1, 296, 18}, std::make_shared<TrackTextFieldCell>());
            // The target is the box, not the cell: performClick: makes the box change its own
            // state and then send toggleTrack:, so both ways of clicking take the same path.
            summary->setTarget(check);
            summary->setAction("performClick:");
            cell->textField = summary;
            // Added after the summary, which puts it on top. It covers x 20 to 38, while the
            // summary starts at 19.
            auto action = imageButton(*cell, ResourceImageName::audio, "actionButtonClicked:", {20, 1, 18, 18});
            action->setTarget(cell);
            cell->actionButton = action;
            // Both closures share this weak pointer, again so that the cell does not own itself
            // through its actions.
            std::weak_ptr<TrackCellView> weak = cell;
            cell->addAction("toggleTrack:", [weak](Object* sender) {
                if (auto c = weak.lock()) c->toggleTrack(sender);
            });
            cell->addAction("actionButtonClicked:", [weak](Object* sender) {
                if (auto c = weak.lock()) c->actionButtonClicked(sender);
            });
            return cell;
        }
        case RT::currentSize: {
            auto cell = make<CurrentSizeCellView>(20);
            cell->textField = label(*cell, "", {4, 1, W - 8, 18}, std::make_shared<CurrentSizeTextFieldCell>());
            return cell;
        }
        case RT::size: {
            auto cell = make<SizeCellView>(27);
            // A segmented control with a single segment. Being momentary, it does not stay
            // selected after a click.
            auto full = segments(*cell, {""}, {4, 3, 30, 22}, SegmentedControl::TrackingMode::momentary);
            full->setAction("toggleFullScreen:");
            cell->fullScreenButton = full;
            // The position in this list is the segment's index, from 0 for "½" to 4 for "Fit".
            // Reordering the labels changes which index a click reports.
            cell->segmentedControl = segments(*cell, {"½", "1", "2", "1920", "Fit"}, {40, 3, W - 44, 22},
                                              SegmentedControl::TrackingMode::momentary);
            return cell;
        }
        case RT::zoom: {
            auto cell = make<ZoomCellView>(27);
            // Three groups with gaps between them: the two size buttons end at 50, the four arrows
            // stand 32 points apart from 80 to 206, and quit ends at 316 on the right.
            cell->decreaseSizeButton = imageButton(*cell, ImageName::removeTemplate, "decreaseSize:", {4, 4, 22, 20});
            cell->increaseSizeButton = imageButton(*cell, ImageName::addTemplate, "increaseSize:", {28, 4, 22, 20});
            cell->moveLeftButton = button(*cell, "←", "moveZoomLeft:", {80, 3, 30, 22});
            cell->moveRightButton = button(*cell, "→", "moveZoomRight:", {112, 3, 30, 22});
            cell->moveUpButton = button(*cell, "↑", "moveZoomUp:", {144, 3, 30, 22});
            cell->moveDownButton = button(*cell, "↓", "moveZoomDown:", {176, 3, 30, 22});
            cell->quitButton = button(*cell, "×", "quitZoom:", {290, 3, 26, 22});
            return cell;
        }
        case RT::aspectRatio: {
            auto cell = make<AspectRatioCellView>(27);
            // Its picture (filled or not, wide or narrow) comes from the document.
            auto fill = button(*cell, "", "toggleFillScreen:", {4, 3, 30, 22});
            // The title is empty and just the image is drawn, so the button stays blank until it
            // has been given a picture.
            fill->setImagePosition(ImagePosition::imageOnly);
            cell->fillScreenButton = fill;
            cell->popUpButton = popUpButton(*cell, {40, 3, W - 44, 22});
            return cell;
        }
        case RT::transform: {
            auto cell = make<TransformCellView>(27);
            // Momentary, since each click is one step of turning and not a lasting choice. Segment
            // 0 is the left sign and segment 1 the right one, and the same holds for the flip
            // control below.
            auto rotate = segments(*cell, {"⟲", "⟳"}, {4, 3, 80, 22}, SegmentedControl::TrackingMode::momentary);
            rotate->setTarget(cell);
            rotate->setAction("rotateSegmentedControlClicked:");
            auto flip = segments(*cell, {"⇋", "⇵"}, {90, 3, 80, 22}, SegmentedControl::TrackingMode::momentary);
            flip->setTarget(cell);
            flip->setAction("flipSegmentedControlClicked:");
            // The one control of this row that gets an outlet. The two segmented controls live on
            // as subviews and reach the cell as senders of their actions.
            cell->revertButton = button(*cell, "⟲", "revertTransform:", {290, 3, 26, 22});
            return cell;
        }
        case RT::videoEQ: {
            auto cell = make<VideoEQCellView>(20);
            auto check = std::make_shared<Button>(Rect{2, 1, 18, 18});
            check->setButtonType(ButtonType::switchButton);
            // The box has no title of its own; the name stands in the separate label beside it.
            check->setTitle("");
            cell->addSubview(check);
            cell->checkButton = check;
            // The label ends at 22 + 270 = 292, which leaves 4 points before the options button at
            // 296.
            cell->textField = label(*cell, "", {22, 1, W - 50, 18});
            cell->actionButton = imageButton(*cell, ImageName::actionTemplate, "actionButtonClicked:", {W - 24, 1, 20, 18});
            return cell;
        }
        case RT::filter0:
        case RT::filter1:
        case RT::filter2:
        case RT::filter3: {
            // Relies on filter0 to filter3 standing next to each other in this order in RowType.
            // For filter2 the difference is 2, so the cell gets two input lines.
            int inputs = static_cast<int>(type) - static_cast<int>(RT::filter0);
            // The heading line takes 22 points. The first input brings the height to 44 and each
            // further one adds 19, giving 63 and 82.
            double h = inputs == 0 ? 22 : inputs == 1 ? 44 : inputs == 2 ? 63 : 82;
            auto cell = make<FilterCellView>(h);
            auto check = std::make_shared<Button>(Rect{2, h - 20, 18, 18});
            check->setButtonType(ButtonType::switchButton);
            check->setTitle("");
            cell->addSubview(check);
            cell->checkButton = check;
            cell->textField = label(*cell, "", {22, h - 20, 220, 18});
            cell->revertButton = button(*cell, "⟲", "revertFilter:", {W - 52, h - 21, 24, 20});
            cell->removeButton = button(*cell, "×", "removeFilter:", {W - 26, h - 21, 24, 20});
            for (int n = 0; n < inputs; ++n) {
                // Inputs are placed downwards from the heading, and the last one always ends up 3
                // points above the bottom. With three inputs and a height of 82, y is 41, 22 and
                // 3; with one input and a height of 44 it is 3.
                double y = h - 22 - 19.0 * (n + 1);
                // The three arrays share the index n, so a label, its slider and its value belong
                // to the same input. Entries from the input count upwards stay empty.
                cell->inputLabels[static_cast<size_t>(n)] = label(*cell, "", {22, y, 80, 17});
                cell->inputSliders[static_cast<size_t>(n)] = slider(*cell, {104, y, 150, 17}, 0, 1);
                cell->inputTextFields[static_cast<size_t>(n)] = valueField(*cell, {258, y, 58, 17});
            }
            return cell;
        }
        case RT::audioEQ: {
            // The row is 27 high without an equaliser: the label and pop-up keep to its top, the sliders below.
            auto cell = make<AudioEQCellView>(168);
            auto title = label(*cell, "", {4, 146, 80, 18});
            auto popUp = popUpButton(*cell, {86, 143, W - 90, 22});
            auto edit = std::make_shared<AudioEQEditView>(Rect{4, 2, W - 8, 138});
            // A flexible bottom margin keeps the distance to the top. When the cell shrinks from
            // 168 to 27, each view moves down by 141: the label from 146 to 5, the pop-up from 143
            // to 2, and the sliders from 2 to -139, out of the row. The casts give the braced list
            // a single element type.
            for (View* v : {static_cast<View*>(title.get()), static_cast<View*>(popUp.get()), static_cast<View*>(edit.get())})
                v->setAutoresizingMask(AutoresizingMask::minYMargin);
            cell->label = title;
            cell->popUpButton = popUp;
            // One caption for each of the ten sliders, in the same order. The loop below has its
            // count written out, so list, loop and the sliders array have to agree.
            static const char* const bands[] = {"32", "64", "125", "250", "500", "1K", "2K", "4K", "8K", "16K"};
            for (size_t i = 0; i < 10; ++i) {
                // Sliders stand 31 points apart. The last one starts at 6 + 31 * 9 = 285 and its
                // caption ends at 311, just inside the view's width of 312.
                double x = 6 + 31.0 * static_cast<double>(i);
                auto s = slider(*edit, {x, 18, 22, 116}, AudioEQCellView::inputValueMin, AudioEQCellView::inputValueMax);
                s->sliderCell()->setVertical(true);
                // The tag is the band's index, the same as its place in the sliders array, so a
                // handler shared by the sliders can tell which one was moved.
                s->setTag(static_cast<long>(i));
                edit->sliders[i] = s;
                label(*edit, bands[i], {x - 4, 0, 30, 16})->setAlignment(TextAlignment::center);
            }
            cell->addSubview(edit);
            cell->editView = edit;
            return cell;
        }
        case RT::audioDevice: {
            auto cell = make<AudioDeviceCellView>(27);
            cell->label = label(*cell, "", {4, 5, 96, 18});
            // The pop-up starts at 102, the same x as the value field of the sync rows, so the
            // controls line up in one column. The letter box and OSD rows use the same frames.
            cell->popUpButton = popUpButton(*cell, {102, 3, W - 106, 22});
            return cell;
        }
        case RT::audioSync: {
            auto cell = make<AudioSyncCellView>(27);
            layOutSync(*cell, "");
            // lock() gives the button because the cell's subview list owns it. These lines
            // therefore have to follow layOutSync, since before it the outlets are empty and
            // lock() gives null.
            cell->pullButton.lock()->setAction("pullAudioSync:");
            cell->pushButton.lock()->setAction("pushAudioSync:");
            cell->revertButton.lock()->setAction("revertAudioSync:");
            return cell;
        }
        case RT::subtitleSync: {
            auto cell = make<SubtitleSyncCellView>(27);
            layOutSync(*cell, "");
            // The same layout as the audio row. Just the action names differ, and they tell the
            // two rows' commands apart.
            cell->pullButton.lock()->setAction("pullSubtitleSync:");
            cell->pushButton.lock()->setAction("pushSubtitleSync:");
            cell->revertButton.lock()->setAction("revertSubtitleSync:");
            return cell;
        }
        case RT::subtitleOutputs: {
            auto cell = make<SubtitleOutputsCellView>(27);
            // selectAny lets the two segments be on or off independently: index 0 is the display,
            // index 1 the speech. An image that is not found leaves its segment blank, but the
            // segment still works.
            auto outputs = segments(*cell, {"", ""}, {24, 3, 80, 22}, SegmentedControl::TrackingMode::selectAny);
            if (auto display = ImageRegistry::named(ResourceImageName::subtitleDisplay)) outputs->setImage(*display, 0);
            if (auto speech = ImageRegistry::named(ResourceImageName::subtitleSpeech)) outputs->setImage(*speech, 1);
            cell->segmentedControl = outputs;
            // With one segment, selectAny makes a toggle that stays pressed until it is clicked
            // again.
            cell->listButton = segments(*cell, {"≡"}, {110, 3, 40, 22}, SegmentedControl::TrackingMode::selectAny);
            return cell;
        }
        case RT::subtitleList: {
            auto cell = make<SubtitleListCellView>(168);
            // The list scrolls inside its row, so the row's height does not depend on the number
            // of lines.
            auto scroll = std::make_shared<ScrollView>(Rect{4, 2, W - 8, 164});
            cell->addSubview(scroll);
            // A plain table: its lines are chosen by clicks (a click on a panel table would move the window).
            auto table = std::make_shared<TableView>(Rect{0, 0, W - 8, 164});
            // The columns take 20 + 70 + 210 = 300 of the 312 points. Their identifiers are also
            // the names of the prototypes registered below, so both have to be changed together.
            table->addTableColumn(std::make_shared<TableColumn>("sync", 20));
            table->addTableColumn(std::make_shared<TableColumn>("time", 70));
            table->addTableColumn(std::make_shared<TableColumn>("text", W - 110));
            table->setRowHeight(15);
            table->registerPrototype("sync", [](const std::shared_ptr<ActionObject>&) {
                auto c = std::make_shared<TableCellView>(Rect{0, 0, 20, 15});
                auto b = std::make_shared<ImageButton>(Rect{2, 0, 15, 15});
                b->imageName = ResourceImageName::sync;
                // Starts hidden, so a line shows no sync button until something reveals it.
                b->setHidden(true);
                c->addSubview(b);
                return c;
            });
            table->registerPrototype("time", [](const std::shared_ptr<ActionObject>&) {
                auto c = std::make_shared<TableCellView>(Rect{0, 0, 70, 15});
                c->textField = std::make_shared<ListLineLabel>(Rect{0, 0, 70, 15});
                c->addSubview(c->textField);
                return c;
            });
            table->registerPrototype("text", [](const std::shared_ptr<ActionObject>&) {
                auto c = std::make_shared<TableCellView>(Rect{0, 0, W - 110, 15});
                c->textField = std::make_shared<ListLineLabel>(Rect{0, 0, W - 110, 15});
                // The lines in the times' size, so that a line fits its row.
                c->textField->setFont(Font::systemFont(12));
                auto image = std::make_shared<ImageView>(Rect{0, 0, W - 110, 15});
                c->addSubview(c->textField);
                // The image view has the same frame as the text and is added after it, so an image
                // set here is drawn over the line's text.
                c->addSubview(image);
                c->imageView = image;
                return c;
            });
            scroll->setDocumentView(table);
            // This outlet is weak. The scroll view owns the table as its document view, and the
            // cell owns the scroll view.
            cell->tableView = table;
            return cell;
        }
        case RT::letterBox: {
            auto cell = make<LetterBoxCellView>(27);
            cell->label = label(*cell, "", {4, 5, 96, 18});
            cell->popUpButton = popUpButton(*cell, {102, 3, W - 106, 22});
            return cell;
        }
        case RT::osdType: {
            auto cell = make<OSDTypeCellView>(27);
            cell->label = label(*cell, "", {4, 5, 96, 18});
            cell->popUpButton = popUpButton(*cell, {102, 3, W - 106, 22});
            return cell;
        }
        case RT::subtitleHidden: {
            // This row has one full-width button; its title starts empty, but its action is fixed
            // here.
            auto cell = make<SubtitleHiddenCellView>(20);
            cell->button = button(*cell, "", "toggleSubtitleHidden:", {4, 0, W - 8, 20});
            return cell;
        }
        case RT::speechVolume:
        case RT::speechSpeed: {
            bool speed = type == RT::speechSpeed;
            // Built without make() because the constructor takes the speed flag before the frame.
            // That flag is what sets the two kinds apart, as the controls and their frames are the
            // same.
            auto cell = std::make_shared<SpeechValueCellView>(speed, Rect{0, 0, W, 22});
            // The label takes the room its name needs ("Speech Volume:"), the slider the rest before the value.
            cell->label = label(*cell, "", {4, 2, 112, 18});
            cell->slider = slider(*cell, {118, 2, 108, 18}, 0, 1);
            cell->textField = valueField(*cell, {230, 2, 50, 18});
            // The stepper follows the value field, which ends at 280, and has a cell class of its
            // own in place of the default.
            auto stepper = std::make_shared<Stepper>(Rect{284, 1, 16, 20}, std::make_shared<LabelStepperCell>());
            cell->addSubview(stepper);
            cell->stepper = stepper;
            return cell;
        }
    }
    // Reached just for a value that is none of the enumerators; makeMediaPanelCell passes the null
    // on.
    return nullptr;
}

}  // namespace

std::shared_ptr<View> makeMediaPanelCell(RT type) {
    // awakeFromNib has to come after makeCell, when the outlets are filled, just as a nib loader
    // calls it after connecting. Calling makeCell alone gives a cell that has not been through
    // this step.
    auto cell = makeCell(type);
    if (cell) cell->awakeFromNib();
    return cell;
}

std::vector<std::string> missingCellOutlets(const View& cell) {
    // Tests the cell against each class in turn and collects the names of empty outlets, so an
    // empty result means that nothing checked here is absent. A name can occur more than once,
    // such as "inputSlider" for several empty bands or "zoomButton" for several zoom controls.
    std::vector<std::string> missing;
    auto need = [&](bool present, const char* name) {
        if (!present) missing.push_back(name);
    };
    // Null when the cell is not a table cell view at all; the text check at the end allows for
    // that.
    auto tableCell = dynamic_cast<const TableCellView*>(&cell);
    if (auto c = dynamic_cast<const ButtonCellView*>(&cell)) need(!c->button.expired(), "button");
    if (auto c = dynamic_cast<const URLCellView*>(&cell)) need(!c->button.expired(), "button");
    if (auto c = dynamic_cast<const TrackCellView*>(&cell)) {
        need(!c->checkButton.expired(), "checkButton");
        need(!c->actionButton.expired(), "actionButton");
    }
    if (auto c = dynamic_cast<const AudioSyncCellView*>(&cell)) {
        need(!c->revertButton.expired(), "revertButton");
        need(!c->label.expired(), "label");
        need(!c->pullButton.expired(), "pullButton");
        need(!c->pushButton.expired(), "pushButton");
    }
    if (auto c = dynamic_cast<const SubtitleSyncCellView*>(&cell)) {
        need(!c->revertButton.expired(), "revertButton");
        need(!c->label.expired(), "label");
        need(!c->pullButton.expired(), "pullButton");
        need(!c->pushButton.expired(), "pushButton");
    }
    if (auto c = dynamic_cast<const AudioEQCellView*>(&cell)) {
        need(!c->label.expired(), "label");
        need(!c->popUpButton.expired(), "popUpButton");
        need(!c->editView.expired(), "editView");
        // The sliders are reached through the edit view, so without it "editView" is reported and
        // the bands are not looked at.
        if (auto edit = c->editView.lock())
            for (const auto& s : edit->sliders) need(!s.expired(), "inputSlider");
    }
    if (auto c = dynamic_cast<const AudioDeviceCellView*>(&cell)) {
        need(!c->label.expired(), "label");
        need(!c->popUpButton.expired(), "popUpButton");
    }
    if (auto c = dynamic_cast<const SizeCellView*>(&cell)) {
        need(!c->fullScreenButton.expired(), "fullScreenButton");
        need(!c->segmentedControl.expired(), "segmentedControl");
    }
    if (auto c = dynamic_cast<const ZoomCellView*>(&cell)) {
        for (const auto* b : {&c->increaseSizeButton, &c->decreaseSizeButton, &c->moveLeftButton, &c->moveRightButton,
                              &c->moveUpButton, &c->moveDownButton, &c->quitButton})
            need(!b->expired(), "zoomButton");
    }
    if (auto c = dynamic_cast<const AspectRatioCellView*>(&cell)) {
        need(!c->fillScreenButton.expired(), "fillScreenButton");
        need(!c->popUpButton.expired(), "popUpButton");
    }
    // The rotate and flip controls have no outlets, so revert is the one control to check here.
    if (auto c = dynamic_cast<const TransformCellView*>(&cell)) need(!c->revertButton.expired(), "revertButton");
    if (auto c = dynamic_cast<const VideoEQCellView*>(&cell)) {
        need(!c->checkButton.expired(), "checkButton");
        need(!c->actionButton.expired(), "actionButton");
    }
    // The input arrays are not checked, since how many entries are filled depends on the row kind:
    // none for filter0, three for filter3.
    if (auto c = dynamic_cast<const FilterCellView*>(&cell)) {
        need(!c->checkButton.expired(), "checkButton");
        need(!c->removeButton.expired(), "removeButton");
        need(!c->revertButton.expired(), "revertButton");
    }
    if (auto c = dynamic_cast<const SubtitleOutputsCellView*>(&cell)) {
        need(!c->segmentedControl.expired(), "segmentedControl");
        need(!c->listButton.expired(), "listButton");
    }
    if (auto c = dynamic_cast<const SubtitleHiddenCellView*>(&cell)) need(!c->button.expired(), "button");
    if (auto c = dynamic_cast<const OSDTypeCellView*>(&cell)) {
        need(!c->label.expired(), "label");
        need(!c->popUpButton.expired(), "popUpButton");
    }
    if (auto c = dynamic_cast<const LetterBoxCellView*>(&cell)) {
        need(!c->label.expired(), "label");
        need(!c->popUpButton.expired(), "popUpButton");
    }
    if (auto c = dynamic_cast<const SpeechValueCellView*>(&cell)) {
        need(!c->label.expired(), "label");
        need(!c->slider.expired(), "slider");
        need(!c->stepper.expired(), "stepper");
    }
    if (auto c = dynamic_cast<const SubtitleListCellView*>(&cell)) need(!c->tableView.expired(), "tableView");
    // Custom cells differ in whether they have a text field, so those that need one are listed
    // here. A new custom cell with a text has to be added to be checked.
    bool needsText = dynamic_cast<const ValueCellView*>(&cell) || dynamic_cast<const TrackCellView*>(&cell) ||
                     dynamic_cast<const URLCellView*>(&cell) || dynamic_cast<const VideoEQCellView*>(&cell) ||
                     dynamic_cast<const FilterCellView*>(&cell) || dynamic_cast<const CurrentSizeCellView*>(&cell);
    // A table cell that is not a custom cell, such as that of the text row, needs a text field
    // too. If a listed class were not a table cell, tableCell would be null and the field would
    // count as absent.
    if (needsText || (tableCell && !dynamic_cast<const CustomCellView*>(&cell))) need(tableCell && tableCell->textField, "textField");
    return missing;
}

namespace {

void buildMediaPanel(InterfaceLoader& loader) {
    // Done before the controls and cells are made, because some of them look up images by name
    // while being built, such as the two pictures of the subtitle outputs.
    registerInterfaceResources();
    auto panel = loader.make<MediaPanelView>(Rect{0, 0, W, 320});
    panel->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    auto title = titleLabel({6, 300, 200, 18});
    // The flexible bottom margin holds the title at the top edge when the panel's height changes.
    title->setAutoresizingMask(AutoresizingMask::minYMargin);
    panel->addSubview(title);
    // The name must be one of those listed for this interface in installPanelInterfaces; the same
    // goes for the other connect calls.
    loader.connect("titleLabel", panel->titleLabel, title);
    auto multiselect = Button::make("", "toggleSelectsTrackSeparately:", {W - 52, 300, 22, 18});
    // Stays down after a click and comes up with the next one, so the button itself shows whether
    // the mode is on.
    multiselect->setButtonType(ButtonType::pushOnPushOff);
    multiselect->setTitle("⊞");  // a sign the usual desktop fonts have (the joined squares are missing from most)
    // Flexible on the left and below, which pins the button to the top right corner.
    multiselect->setAutoresizingMask(AutoresizingMask::minYMargin | AutoresizingMask::minXMargin);
    panel->addSubview(multiselect);
    loader.connect("multiselectTracksButton", panel->multiselectTracksButton, multiselect);
    auto rotate = Button::make("↓", "selectNextTrack:", {W - 26, 300, 22, 18});
    rotate->setAutoresizingMask(AutoresizingMask::minYMargin | AutoresizingMask::minXMargin);
    panel->addSubview(rotate);
    loader.connect("rotateTracksButton", panel->rotateTracksButton, rotate);
    // The table sizes itself to its rows: a scroll view shows what the panel's height leaves room for.
    auto scroll = std::make_shared<ScrollView>(Rect{0, 1, W, 299});
    scroll->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    panel->addSubview(scroll);
    auto table = std::make_shared<ThemeTableView>(Rect{0, 0, W, 299});
    table->setAutoresizingMask(AutoresizingMask::widthSizable);
    table->addTableColumn(std::make_shared<TableColumn>("main", W));
    // No gaps between rows, so neighbouring rows touch and the spacing adds nothing to their
    // heights.
    table->setIntercellSpacing({0, 0});
    // One factory per row kind, registered under the kind's raw value. The type is captured by
    // value because the factory runs long after the loop variable is gone. A kind left out of
    // allTypes() would get no prototype.
    for (RT type : MediaPanelView::Row::allTypes())
        table->registerPrototype(MediaPanelView::Row::rawValue(type),
                                 [type](const std::shared_ptr<ActionObject>&) { return makeMediaPanelCell(type); });
    scroll->setDocumentView(table);
    loader.connect("tableView", panel->tableView, table);
    // Handed over last, when the view tree and the outlets are complete.
    loader.addTopLevel(panel);
}

void buildPlaylistPanel(InterfaceLoader& loader) {
    registerInterfaceResources();
    auto panel = loader.make<PlaylistPanelView>(Rect{0, 0, W, 320});
    panel->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    // Keeps a view at the top edge and lets it grow with the panel's width.
    auto top = [](const std::shared_ptr<View>& v) {
        v->setAutoresizingMask(AutoresizingMask::minYMargin | AutoresizingMask::widthSizable);
    };
    auto title = titleLabel({6, 300, 120, 18});
    top(title);
    panel->addSubview(title);
    loader.connect("titleLabel", panel->titleLabel, title);
    auto name = std::make_shared<Button>(Rect{32, 277, 200, 22}, std::make_shared<ThemeRoundButtonCell>());
    name->setAction("changePlaylistName:");
    name->setBordered(true);
    top(name);
    panel->addSubview(name);
    loader.connect("nameButton", panel->nameButton, name);
    auto search = std::make_shared<PlaylistSearchField>(Rect{4, 277, 24, 22});
    search->setAutoresizingMask(AutoresizingMask::minYMargin);
    // Searches follow each keystroke at once instead of waiting for a pause in the typing.
    search->setSendsSearchStringImmediately(true);
    // The field starts as a 24-point square-like button, clear of the name button at x 32. A
    // constant width concerns no other view, so the constraint can be added before the field has a
    // parent.
    auto width = LayoutConstraint::makeConstant(search, LayoutConstraint::Attribute::width, 24);
    search->addConstraint(width);
    // The field is given its own constraint and the name button, so it can change its width and
    // deal with its neighbour without going through the panel.
    search->widthConstraint = width;
    search->nameButton = name;
    panel->addSubview(search);
    loader.connect("searchField", panel->searchField, search);
    auto options = std::make_shared<ImageButton>(Rect{W - 52, 277, 22, 22});
    options->imageName = ImageName::actionTemplate;
    options->setBordered(false);
    options->setAutoresizingMask(AutoresizingMask::minYMargin | AutoresizingMask::minXMargin);
    panel->addSubview(options);
    loader.connect("optionsButton", panel->optionsButton, options);
    auto remove = Button::make("", "removeSelectedPlaylistItems:", {W - 26, 277, 22, 22});
    // The button has no title, so if the image is not found it stays blank but can still be
    // clicked.
    if (auto image = ImageRegistry::named(ImageName::removeTemplate)) remove->setImage(*image);
    remove->setAutoresizingMask(AutoresizingMask::minYMargin | AutoresizingMask::minXMargin);
    panel->addSubview(remove);
    loader.connect("removeButton", panel->removeButton, remove);
    auto info = TextField::labelWithString("", {6, 2, W - 12, 16});
    // The flexible top margin holds the count at the bottom edge, within the 20 points left free
    // under the table.
    info->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::maxYMargin);
    panel->addSubview(info);
    loader.connect("infoLabel", panel->infoLabel, info);
    // The panel's height is its 64-point header and footer plus its rows (see PlaylistPanelView::height): the title
    // and the name's row take the top 44 points and the count the bottom 20, so the table's view holds the rows
    // exactly, whatever their number.
    auto scroll = std::make_shared<ScrollView>(Rect{0, 20, W, 320 - 64});
    scroll->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    panel->addSubview(scroll);
    auto table = std::make_shared<PlaylistTableView>(Rect{0, 0, W, 320 - 64});
    table->setAutoresizingMask(AutoresizingMask::widthSizable);
    table->addTableColumn(std::make_shared<TableColumn>("item", W));
    table->setRowHeight(20);
    // With 2 points of vertical spacing, rows of 20 follow each other at steps of 22. A panel
    // height worked out from the rows has to count the spacing as well.
    table->setIntercellSpacing({0, 2});
    table->registerPrototype("item", [](const std::shared_ptr<ActionObject>&) {
        auto cell = std::make_shared<PlaylistTableCellView>(Rect{0, 0, W, 20});
        auto button = std::make_shared<ImageButton>(Rect{2, 2, 16, 16});
        button->imageName = "play16_Template";
        button->setBordered(false);
        // The button reports to its own cell, so the cell knows which item was clicked without
        // asking the table for a row.
        button->setTarget(cell);
        button->setAction("buttonClicked:");
        cell->addSubview(button);
        cell->button = button;
        cell->textField = label(*cell, "", {20, 1, W - 22, 18}, std::make_shared<PlaylistTableTextFieldCell>());
        // The title grows with its row: an item listing its external files has a line for each below its name.
        cell->textField->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
        // Weak for the same reason as in the media cells: the cell keeps the closure, and a strong
        // pointer would keep the cell alive for good.
        std::weak_ptr<PlaylistTableCellView> weak = cell;
        cell->addAction("buttonClicked:", [weak](Object* sender) {
            if (auto c = weak.lock()) c->buttonClicked(sender);
        });
        return cell;
    });
    scroll->setDocumentView(table);
    loader.connect("tableView", panel->tableView, table);
    loader.addTopLevel(panel);
}

}  // namespace

// Has to run before either interface is loaded by name. Further calls do nothing, and a call from
// another thread waits until the first has finished. Nothing is built here; the builders run when
// a panel is asked for.
void installPanelInterfaces() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The list names the outlets that the builder connects, so a new outlet needs both a
        // connect call there and an entry here.
        InterfaceBuilder::registerBuilder(InterfaceName::mediaPanelView,
                                          {"titleLabel", "multiselectTracksButton", "rotateTracksButton", "tableView"},
                                          buildMediaPanel);
        InterfaceBuilder::registerBuilder(InterfaceName::playlistPanelView,
                                          {"titleLabel", "searchField", "nameButton", "optionsButton", "tableView",
                                           "removeButton", "infoLabel"},
                                          buildPlaylistPanel);
    });
}

}  // namespace tavren
