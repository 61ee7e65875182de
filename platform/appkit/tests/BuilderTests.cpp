#include "AppKitTestSupport.h"

#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/TableView.h"

using namespace platform;
using namespace appkit_test;

namespace {

// A view controller whose awakeFromNib checks that every outlet is already connected.
class PanelController : public ViewController {
public:
    std::shared_ptr<TableView> tableView;
    std::weak_ptr<Button> closeButton;
    std::shared_ptr<View> header;
    std::vector<std::string>* log = nullptr;
    bool outletsSetAtAwake = false;
    void awakeFromNib() override {
        outletsSetAtAwake = tableView && !closeButton.expired() && header;
        if (log) log->push_back("owner");
    }
};

class AwakeButton : public Button {
public:
    std::vector<std::string>* log = nullptr;
    std::weak_ptr<PanelController> owner;
    bool ownerOutletsSet = false;
    void awakeFromNib() override {
        auto o = owner.lock();
        ownerOutletsSet = o && o->tableView && o->header;
        if (log) log->push_back("button");
    }
};

TEST_F(AppKitTest, BuildersConnectEveryOutletBeforeAwakeFromNib) {
    std::vector<std::string> log;
    InterfaceBuilder::registerBuilder("TestPanel", {"tableView", "closeButton", "header"}, [&log](InterfaceLoader& loader) {
        auto owner = loader.ownerAs<PanelController>();
        auto root = loader.make<View>(Rect{0, 0, 300, 200});
        auto header = loader.make<View>(Rect{0, 180, 300, 20});
        auto button = loader.make<AwakeButton>();
        button->log = &log;
        button->owner = owner;
        auto table = loader.make<TableView>(Rect{0, 0, 300, 180});
        table->registerPrototype("cell", [](const std::shared_ptr<ActionObject>&) { return std::make_shared<TableCellView>(); });
        root->addSubview(header);
        header->addSubview(button);
        root->addSubview(table);
        loader.addTopLevel(root);
        // Outlets are connected after the button exists, so its awakeFromNib can only see them if the loader waits.
        loader.connect("tableView", owner->tableView, table);
        loader.connect("closeButton", owner->closeButton, std::static_pointer_cast<Button>(button));
        loader.connect("header", owner->header, header);
        owner->setView(root);
    });
    auto owner = std::make_shared<PanelController>();
    owner->log = &log;
    auto result = InterfaceBuilder::load("TestPanel", owner);
    EXPECT_TRUE(owner->outletsSetAtAwake);
    ASSERT_EQ(result.topLevelObjects.size(), 1u);
    EXPECT_EQ(owner->view(), result.topLevelObjects.front());
    EXPECT_EQ(log, (std::vector<std::string>{"button", "owner"}));  // made objects first, the owner last
    EXPECT_EQ(result.connectedOutlets, (std::vector<std::string>{"tableView", "closeButton", "header"}));
    EXPECT_EQ(owner->tableView->registeredIdentifiers(), std::vector<std::string>{"cell"});
    auto button = std::dynamic_pointer_cast<AwakeButton>(owner->closeButton.lock());
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->ownerOutletsSet);
    EXPECT_EQ(InterfaceBuilder::declaredOutlets("TestPanel").size(), 3u);
}

TEST_F(AppKitTest, BuildersThatLeaveAnOutletUnconnectedFailBeforeAnyAwake) {
    bool awoke = false;
    class Watch : public View {
    public:
        bool* flag = nullptr;
        void awakeFromNib() override { *flag = true; }
    };
    InterfaceBuilder::registerBuilder("Broken", {"tableView", "missing"}, [&](InterfaceLoader& loader) {
        auto owner = loader.ownerAs<PanelController>();
        auto w = loader.make<Watch>();
        w->flag = &awoke;
        std::shared_ptr<TableView> none;
        loader.connect("tableView", owner->tableView, loader.make<TableView>());
        loader.connect("missing", owner->header, none);  // connected to nothing
    });
    auto owner = std::make_shared<PanelController>();
    try {
        InterfaceBuilder::load("Broken", owner);
        FAIL() << "no error";
    } catch (const InterfaceBuilderError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
    EXPECT_FALSE(awoke);
    EXPECT_THROW(InterfaceBuilder::load("NoSuchInterface", owner), InterfaceBuilderError);
    EXPECT_TRUE(InterfaceBuilder::isRegistered("Broken"));
}

}  // namespace
