/*
 * Builds the page that shows which document types the application opens by default and lets the
 * user change it. Rows come from the bundle's declared types when awakeFromNib runs; updateStates
 * then asks the system about every extension, works out each row's state and reloads the table.
 * The table calls back for row count, heights and cells, and a click on a box reaches toggle,
 * which writes the new defaults and calls updateStates again. Drawing the badges and measuring a
 * row both use badgeFrames, so one wrapping rule serves both.
 */
#include "application/preferences/DefaultAppPage.h"

#include <cmath>

#include "application/preferences/Pages.h"
#include "application/foundation/DefaultApplicationChecks.h"
#include "application/foundation/Styles.h"
#include "application/menus/MenuTitles.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ScrollView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/system/DefaultApplications.h"

using namespace platform;

namespace tavren {

namespace {

// The badges' field: as wide as its column, less its inset.
constexpr double kBadgesWidth = 486;
// A line of badges and the space below it.
constexpr double kBadgeLine = 18;

// The extensions' badges, drawn as their pictures, in lines that wrap where the field ends.
class ExtensionBadgesCell : public TextFieldCell {
public:
    std::string className() const override { return "ExtensionBadgesCell"; }
    // Without an attributed string the plain cell draws itself. Otherwise badgeFrames pairs each
    // picture's index in the string with its place, and a picture that is not valid leaves that
    // place empty.
    void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override {
        if (!attributedStringValue()) {
            TextFieldCell::drawWithFrame(context, cellFrame, controlView);
            return;
        }
        const AttributedString& line = *attributedStringValue();
        const bool up = userSpaceIsUp(context);
        context.saveGState();
        context.clipToRect(cellFrame);
        for (const auto& [at, frame] : DefaultAppPageView::badgeFrames(line, cellFrame, up))
            if (const Image* picture = attachmentImage(line, at); picture && picture->isValid())
                context.drawImage(*picture, frame);
        context.restoreGState();
    }
};

}  // namespace

// Works in two passes: the first gives each picture an x and a line number, the second turns line
// numbers into y once the number of lines, and so the block's height, is known. In an area 490
// wide from x 0 the badges run from 2 to 488: a badge of 300 starts at 2, and one of 200 after it
// would end at 502, so it starts the second line at x 2.
std::vector<std::pair<size_t, Rect>> DefaultAppPageView::badgeFrames(const AttributedString& badges, Rect area, bool up) {
    // Lines from the top, left to right from the inset; a badge that would cross the right edge starts a new line.
    const Rect inner = area.insetBy(2, 0);
    std::vector<std::pair<size_t, Size>> pictures;
    for (size_t at = 0; at < badges.length(); ++at)
        if (const Image* picture = attachmentImage(badges, at)) pictures.push_back({at, picture->size()});
    std::vector<std::pair<size_t, Point>> placed;  // x and line number
    double x = inner.minX();
    int lineCount = pictures.empty() ? 0 : 1;
    for (const auto& [at, size] : pictures) {
        // The first condition keeps a badge wider than the whole field where it is; without it
        // such a badge at the start would leave an empty line above it.
        if (x > inner.minX() && x + size.width > inner.maxX()) {
            x = inner.minX();
            ++lineCount;
        }
        placed.push_back({at, {x, double(lineCount - 1)}});
        x += size.width;
    }
    // The block of lines is centred in the height.
    const double block = lineCount * kBadgeLine - (lineCount > 0 ? kBadgeLine - 16 : 0);
    const double top = up ? area.midY() + block / 2 : area.midY() - block / 2;
    std::vector<std::pair<size_t, Rect>> frames;
    for (size_t i = 0; i < placed.size(); ++i) {
        const auto& size = pictures[i].second;
        const double offset = placed[i].second.y * kBadgeLine;
        // A frame's y is its lower edge when y grows upward, hence the height taken off: from a
        // top of 67, pictures 16 high land at 51 and, one line down, at 33.
        const double y = std::round(up ? top - offset - size.height : top + offset);
        frames.push_back({placed[i].first, {placed[i].second.x, y, size.width, size.height}});
    }
    return frames;
}

AttributedString DefaultAppPageView::badges(const Format& format) {
    AttributedString result;
    for (const auto& [extension, ours] : format.extensions)
        result.append(textBadge("." + extension, ours ? assignedAttributes() : resignedAttributes()));
    return result;
}

std::optional<double> DefaultAppPageView::heightOfRow(TableView&, long row) {
    if (row < 0 || row >= static_cast<long>(formats_.size())) return std::nullopt;
    // As many lines as the badges take in their field, and room around them.
    double lowest = 0, highest = 0;
    bool any = false;
    // Only the distance between the lowest and the highest edge counts, not the area's height of
    // 100. Two lines of pictures 16 high span 33 to 67, which makes a row of 34 + 8 = 42; one line
    // gives 24, as does a row without badges.
    for (const auto& [at, frame] : badgeFrames(badges(formats_[static_cast<size_t>(row)]), {0, 0, kBadgesWidth + 4, 100}, true)) {
        lowest = any ? std::min(lowest, frame.minY()) : frame.minY();
        highest = any ? std::max(highest, frame.maxY()) : frame.maxY();
        any = true;
    }
    return std::max(24.0, (any ? highest - lowest : 0) + 8);
}

Attributes DefaultAppPageView::assignedAttributes() {
    // The selected control's colours (its text is the control text).
    return makeTextAttributes(Font::systemFont(Font::systemFontSize()), SystemColor::controlTextColor(),
                              SystemColor::selectedControlColor());
}

Attributes DefaultAppPageView::resignedAttributes() {
    return makeTextAttributes(Font::systemFont(Font::systemFontSize()), SystemColor::textColor(), SystemColor::gridColor());
}

std::vector<DefaultAppPageView::Format> DefaultAppPageView::declaredFormats() {
    std::vector<Format> formats;
    auto value = Bundle::main().objectForInfoDictionaryKey("CFBundleDocumentTypes");
    const PlistArray* types = value ? value->asArray() : nullptr;
    if (!types) return formats;
    for (const auto& entry : *types) {
        const PlistDictionary* type = entry.asDictionary();
        if (!type) continue;
        auto name = type->find("CFBundleTypeName");
        auto extensions = type->find("CFBundleTypeExtensions");
        if (name == type->end() || !name->second.asString() || extensions == type->end() || !extensions->second.asArray())
            continue;
        Format format;
        format.name = *name->second.asString();
        // One extension that is no text drops the whole type, while an empty list keeps it as a
        // row without badges. The flags start as false and mean nothing until updateStates has
        // run.
        bool allText = true;
        for (const auto& e : *extensions->second.asArray()) {
            if (!e.asString()) allText = false;
            else format.extensions.push_back({*e.asString(), false});
        }
        if (allText) formats.push_back(std::move(format));
    }
    return formats;
}

bool DefaultAppPageView::isAssigned(const std::string& extension) {
    const auto types = DefaultApplications::mimeTypesForExtension(extension);
    // An extension with no MIME type would pass the loop below untested and count as assigned, so
    // it is turned down first.
    if (types.empty()) return false;
    for (const auto& type : types)
        if (DefaultApplications::defaultApplication(type) != std::optional<std::string>(kDesktopFileID)) return false;
    return true;
}

// Leaves the table without rows: awakeFromNib fills formats_ and has to run after this, as it
// reloads the table that is set here.
std::shared_ptr<DefaultAppPageView> DefaultAppPageView::make(UserDefaults&) {
    auto page = std::make_shared<DefaultAppPageView>();
    page->setFrame({0, 0, 760, 420});
    auto scroll = std::make_shared<ScrollView>(Rect{20, 20, 720, 380});
    auto table = std::make_shared<TableView>(Rect{0, 0, 720, 380});
    table->setIdentifier("defaultAppTable");
    table->addTableColumn(std::make_shared<TableColumn>("check", 40));
    // The names are short; the badges of a type with many extensions take the room.
    table->addTableColumn(std::make_shared<TableColumn>("format", 180));
    table->addTableColumn(std::make_shared<TableColumn>("extensions", 490));
    table->setRowHeight(24);
    table->registerPrototype("check", [](const std::shared_ptr<ActionObject>&) {
        auto cell = std::make_shared<TableCellView>(Rect{0, 0, 40, 24});
        auto box = Button::make("", "toggleCheck:", {10, 2, 20, 20});
        // In the middle of a row that two lines of badges make taller.
        box->setAutoresizingMask(AutoresizingMask::minYMargin | AutoresizingMask::maxYMargin);
        box->setButtonType(ButtonType::switchButton);
        box->setBordered(false);
        box->setAllowsMixedState(false);
        // Not the column's identifier: the table gives that to the cell itself, and the lookup would find the cell.
        box->setIdentifier("checkBox");
        cell->addSubview(box);
        return cell;
    });
    // The badge field grows with the row, so its cell has the full height to centre the lines in;
    // the name keeps its height and stays in the middle.
    for (const char* id : {"format", "extensions"})
        table->registerPrototype(id, [badges = std::string(id) == "extensions"](const std::shared_ptr<ActionObject>&) {
            auto cell = std::make_shared<TableCellView>(Rect{0, 0, 200, 24});
            auto field = badges ? std::make_shared<TextField>(Rect{2, 0, kBadgesWidth, 24}, std::make_shared<ExtensionBadgesCell>())
                                : TextField::labelWithString("", {2, 3, 176, 18});
            field->setAutoresizingMask(badges ? AutoresizingMask::heightSizable
                                              : AutoresizingMask::minYMargin | AutoresizingMask::maxYMargin);
            field->setEditable(false);
            field->setSelectable(false);
            field->setBezeled(false);
            field->setDrawsBackground(false);
            cell->textField = field;
            cell->addSubview(cell->textField);
            return cell;
        });
    table->setDataSource(page);
    table->setDelegate(page);
    scroll->setDocumentView(table);
    page->addSubview(scroll);
    page->tableView = table;
    std::weak_ptr<DefaultAppPageView> weak = page;
    page->addAction("toggleCheck:", [weak](Object* sender) {
        auto* box = dynamic_cast<Button*>(sender);
        if (auto p = weak.lock(); p && box) p->toggle(box->tag(), box->state());
    });
    return page;
}

void DefaultAppPageView::awakeFromNib() {
    formats_ = declaredFormats();
    updateStates();
}

void DefaultAppPageView::updateStates() {
    for (auto& format : formats_) {
        size_t assigned = 0;
        for (auto& [extension, isOurs] : format.extensions) {
            isOurs = isAssigned(extension);
            assigned += isOurs;
        }
        // Zero is tested first, so a type with an empty list counts as off although 0 also equals
        // its size. Two of three assigned gives -1.
        format.state = assigned == 0 ? 0 : assigned == format.extensions.size() ? 1 : -1;
    }
    if (tableView) tableView->reloadData();
}

// Any state but 0 counts as on. The row's flags are not changed here: updateStates reads them back
// from the system, so the boxes show what took effect and not what was asked for.
void DefaultAppPageView::toggle(long row, int state) {
    if (row < 0 || row >= static_cast<long>(formats_.size())) return;
    for (const auto& [extension, _] : formats_[static_cast<size_t>(row)].extensions) {
        if (state != 0) {
            makeDefaultApplication(extension);
            continue;
        }
        for (const auto& type : DefaultApplications::mimeTypesForExtension(extension)) {
            std::optional<std::string> other;
            for (const auto& id : DefaultApplications::candidates(type))
                if (id != kDesktopFileID) {
                    other = id;
                    break;
                }
            // With nobody else to take the type, the player only leaves the user's list.
            if (other) DefaultApplications::setDefaultApplication(type, *other);
            else DefaultApplications::removeDefaultApplication(type, kDesktopFileID);
        }
    }
    updateStates();
    std::weak_ptr<DefaultAppPageView> weak = std::static_pointer_cast<DefaultAppPageView>(weak_from_this().lock());
    // The states are read again after half a second, so a default that changes only after the call
    // above still reaches the table. The weak pointer lets the page go away in the meantime.
    DispatchQueue::main()->asyncAfter(0.5, [weak] {
        if (auto p = weak.lock()) p->updateStates();
    });
}

long DefaultAppPageView::numberOfRows(TableView&) { return static_cast<long>(formats_.size()); }

std::shared_ptr<View> DefaultAppPageView::viewFor(TableView& table, TableColumn* column, long row) {
    if (!column || row < 0 || row >= static_cast<long>(formats_.size())) return nullptr;
    auto cell = std::dynamic_pointer_cast<TableCellView>(table.makeView(column->identifier(), nullptr));
    if (!cell) return nullptr;
    const auto& format = formats_[static_cast<size_t>(row)];
    if (column->identifier() == "check") {
        auto box = std::dynamic_pointer_cast<Button>(cell->viewWithIdentifier("checkBox"));
        if (!box) return nullptr;
        // Mixed is allowed before the state is set, and only for a partly assigned row; a row that
        // is fully on or off has a two-state box.
        box->setAllowsMixedState(format.state == -1);
        box->setState(format.state);
        box->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
        // The action in make passes this tag to toggle as the index into formats_.
        box->setTag(row);
    } else if (column->identifier() == "format") {
        cell->textField->setStringValue(preferencesText(format.name));
    } else {
        // One badge per extension, side by side: in the selected colours when the player opens it.
        cell->textField->setAttributedStringValue(badges(format));
    }
    return cell;
}

std::shared_ptr<PreferencePageView> makeDefaultAppPage(UserDefaults& store) { return DefaultAppPageView::make(store); }

}  // namespace tavren
