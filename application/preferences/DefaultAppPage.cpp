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

// The extensions' line: one badge per extension, drawn as its picture.
class ExtensionBadgesCell : public TextFieldCell {
public:
    std::string className() const override { return "ExtensionBadgesCell"; }
    void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override {
        if (!attributedStringValue()) {
            TextFieldCell::drawWithFrame(context, cellFrame, controlView);
            return;
        }
        // Left to right from the cell's inset, each picture centred in the height; what does not fit is cut off.
        const AttributedString& line = *attributedStringValue();
        const Rect area = cellFrame.insetBy(2, 0);
        context.saveGState();
        context.clipToRect(area);
        double x = area.minX();
        for (size_t at = 0; at < line.length(); ++at) {
            const Image* picture = attachmentImage(line, at);
            if (!picture) continue;
            const Size size = picture->size();
            if (picture->isValid())
                context.drawImage(*picture, {x, area.minY() + std::round((area.height() - size.height) / 2), size.width,
                                             size.height});
            x += size.width;
        }
        context.restoreGState();
    }
};

}  // namespace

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
    if (types.empty()) return false;
    for (const auto& type : types)
        if (DefaultApplications::defaultApplication(type) != std::optional<std::string>(kDesktopFileID)) return false;
    return true;
}

std::shared_ptr<DefaultAppPageView> DefaultAppPageView::make(UserDefaults&) {
    auto page = std::make_shared<DefaultAppPageView>();
    page->setFrame({0, 0, 760, 420});
    auto scroll = std::make_shared<ScrollView>(Rect{20, 20, 720, 380});
    auto table = std::make_shared<TableView>(Rect{0, 0, 720, 380});
    table->setIdentifier("defaultAppTable");
    table->addTableColumn(std::make_shared<TableColumn>("check", 40));
    table->addTableColumn(std::make_shared<TableColumn>("format", 260));
    table->addTableColumn(std::make_shared<TableColumn>("extensions", 410));
    table->setRowHeight(24);
    table->registerPrototype("check", [](const std::shared_ptr<ActionObject>&) {
        auto cell = std::make_shared<TableCellView>(Rect{0, 0, 40, 24});
        auto box = Button::make("", "toggleCheck:", {10, 2, 20, 20});
        box->setButtonType(ButtonType::switchButton);
        box->setBordered(false);
        box->setAllowsMixedState(false);
        // Not the column's identifier: the table gives that to the cell itself, and the lookup would find the cell.
        box->setIdentifier("checkBox");
        cell->addSubview(box);
        return cell;
    });
    for (const char* id : {"format", "extensions"})
        table->registerPrototype(id, [badges = std::string(id) == "extensions"](const std::shared_ptr<ActionObject>&) {
            auto cell = std::make_shared<TableCellView>(Rect{0, 0, 200, 24});
            auto field = badges ? std::make_shared<TextField>(Rect{2, 3, 400, 18}, std::make_shared<ExtensionBadgesCell>())
                                : TextField::labelWithString("", {2, 3, 400, 18});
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
        format.state = assigned == 0 ? 0 : assigned == format.extensions.size() ? 1 : -1;
    }
    if (tableView) tableView->reloadData();
}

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
        box->setAllowsMixedState(format.state == -1);
        box->setState(format.state);
        box->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
        box->setTag(row);
    } else if (column->identifier() == "format") {
        cell->textField->setStringValue(preferencesText(format.name));
    } else {
        // One badge per extension, side by side: in the selected colours when the player opens it.
        AttributedString badges;
        for (const auto& [extension, ours] : format.extensions)
            badges.append(textBadge("." + extension, ours ? assignedAttributes() : resignedAttributes()));
        cell->textField->setAttributedStringValue(badges);
    }
    return cell;
}

std::shared_ptr<PreferencePageView> makeDefaultAppPage(UserDefaults& store) { return DefaultAppPageView::make(store); }

}  // namespace tavren
