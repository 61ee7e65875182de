// The keyboard page's search field over menu titles in several scripts: case and accents are ignored in each of
// them, as the platform's Unicode folding does it (not ASCII letters alone).
#include "PreferencesTestSupport.h"

#include <algorithm>

#include "application/preferences/KeyboardPage.h"
#include "platform/appkit/Menu.h"

using namespace tavren;
using namespace platform;

namespace {

class KeyboardFilterTest : public preferencestests::PreferencesTest {
protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        auto bar = Menu::make("");
        auto item = bar->addItem("Titles", "", "");
        auto menu = Menu::make("Titles");
        item->setSubmenu(menu);
        const std::vector<std::pair<std::string, std::string>> titles{
            {"Éditer les Sous-titres", "frenchTitle:"}, {"ΣΊΣΥΦΟΣ", "greekTitle:"},   {"Ёлка", "russianTitle:"},
            {"Straße", "germanTitle:"},                 {"Plain Title", "plainTitle:"}, {"İstanbul", "turkishTitle:"}};
        for (const auto& [title, action] : titles) menu->addItem(title, action, "");
        app->setMainMenu(bar);
        open();
        controller->showPage(PreferencesPage::keyboard);
        page = controller->keyboardPageView;
    }
    std::vector<std::string> shown(const std::string& search) {
        page->searchField->setStringValue(search);
        page->controlTextDidChange(*page->searchField);
        std::vector<std::string> commands;
        for (const auto& g : page->filteredGroups())
            for (const auto& i : g->items) commands.push_back(i->command.substr(0, i->command.find(':') + 1));
        std::sort(commands.begin(), commands.end());
        return commands;
    }
    std::shared_ptr<KeyboardPageView> page;
};

TEST_F(KeyboardFilterTest, TheSearchIgnoresCaseAndAccentsInEveryScript) {
    struct Case {
        std::string search;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"editer", {"frenchTitle:"}},          // É without its accent
        {"SOUS-TITRES", {"frenchTitle:"}},     // upper case of plain letters
        {"σίσυφος", {"greekTitle:"}},          // Greek lower case, final sigma
        {"ΣΙΣΥΦΟΣ", {"greekTitle:"}},          // Greek without the tonos
        {"елка", {"russianTitle:"}},           // Cyrillic Ё as Е, lower case
        {"ЁЛКА", {"russianTitle:"}},           // Cyrillic upper case
        {"STRASSE", {"germanTitle:"}},         // ß folds to ss
        {"istanbul", {"turkishTitle:"}},       // dotted capital I
        {"plain", {"plainTitle:"}},
        {"ё", {"russianTitle:"}},
        {"xyz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.search), c.commands) << c.search;
}

}  // namespace
