// The issue report form on the object model: its title and text, when Send is possible, what the progress sheet
// shows, and a whole Send with every option against a loopback HTTPS report service.
#include <gtest/gtest.h>

#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextLayout.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "../../../../platform/appkit/tests/AppKitTestSupport.h"
#include "../../../airplay/tests/LogDecryption.h"
#include "../../tests/IssueServiceSupport.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/foundation/Localization.h"
#include "application/tools/report/ReportViewController.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Panels.h"
#include "platform/foundation/PropertyList.h"

using namespace tavren;
using namespace platform;
namespace fs = std::filesystem;

namespace {

class ReportFormTest : public appkit_test::AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        DispatchQueue::setMainThread();
        root = fs::temp_directory_path() / ("tavren-report-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        services.places.issueFolder = root / "issue";
        services.places.preferencesFile = root / "com.tavren.Tavren.plist";
        services.places.airPlayLogsFolder = root / "airplay/logs";
        services.systemInformation = [] { return std::string("Kernel: Linux\n\nwindow.depthlimit.bpp=24"); };
        services.codeSigningDescription = [] { return std::string("identifier: com.tavren.Tavren"); };
        services.versionString = "7.1";
    }
    void TearDown() override {
        BugReporter::shared().setServices(nullptr);
        DispatchQueue::drainMain();
        fs::remove_all(root);
        AppKitTest::TearDown();
    }
    std::shared_ptr<ReportViewController> openForm() {
        BugReporter::shared().setServices([this] { return services; });
        if (!app->respondsTo("sendBugReport:")) installBugReporter(*app);
        app->sendAction("sendBugReport:", app, nullptr);
        auto window = BugReporter::shared().bugReportWindow();
        EXPECT_TRUE(window && window->isVisible());
        return BugReporter::shared().controller();
    }
    void type(ReportViewController& form, const std::string& desc, const std::string& email) {
        form.descView.lock()->setString("");
        form.descView.lock()->insertText(desc);
        auto field = form.emailField.lock();
        field->selectText();
        field->insertText(email);
    }
    bool waitFor(const std::function<bool()>& predicate, double seconds = 30) {
        return DispatchQueue::runMainUntil(predicate, seconds);
    }
    std::string sheetMessage(ReportViewController& form) {
        auto m = form.alertMessage.lock();
        return m ? m->stringValue() : "";
    }

    fs::path root;
    IssueReportServices services;
};

TEST_F(ReportFormTest, TheTitleTakesOnePassOverSpacePairsAndAtMost32Characters) {
    struct Case {
        std::string desc, title;
    };
    const std::vector<Case> cases = {
        {"word\nsecond   third", "word second  third"},
        {"a    b", "a  b"},  // four spaces: two pairs, two spaces
        {"  \n padded \n ", "padded"},
        {std::string(40, 'x'), std::string(32, 'x')},
        {std::string(10, 'y'), std::string(10, 'y')},
        // A family emoji and a flag are one character each.
        {std::string(30, 'z') + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7!",
         std::string(30, 'z') + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportViewController::reportTitle(c.desc), c.title) << c.desc;
}

TEST_F(ReportFormTest, SendNeedsADescriptionAndAnAddressAndTheTextCarriesThem) {
    auto form = openForm();
    ASSERT_TRUE(form);
    auto send = form->sendButton.lock();
    struct Case {
        std::string desc, email;
        bool enabled;
        std::string hint;  // beside Send: why it is not enabled yet
    };
    for (const auto& c : std::vector<Case>{{"", "", false, "Needs a description and an e-mail."},
                                          {" \n ", "a@b.c", false, "Describe the problem to send."},
                                          {"It stops", "   ", false, "Type your e-mail address to send."},
                                          {"It stops", "a@b.c", true, ""}}) {
        type(*form, c.desc, c.email);
        EXPECT_EQ(send->isEnabled(), c.enabled) << "'" << c.desc << "' '" << c.email << "'";
        auto hint = form->sendHint.lock();
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->stringValue(), c.hint);
        EXPECT_TRUE(hint->superview());
        // The hint fits on its line beside the buttons.
        const auto laid = platform::TextFrame::makeLine(platform::AttributedString::fromUtf8(c.hint, hint->cell()->textAttributes()));
        double width = 0;
        for (const auto& line : laid.lines()) width = std::max(width, line.typographicWidth);
        EXPECT_LE(width, hint->frame().size.width - 4) << c.hint;
    }
    EXPECT_EQ(form->reportText(),
              "It stops\n\n---\n\n###Tavren Pro: 7.1\n\n###EMAIL: a@b.c\n\n###CODE SIGNING\nidentifier: com.tavren.Tavren");
    struct stat st {};
    ASSERT_EQ(::stat(services.places.issueFolder.c_str(), &st), 0);  // made private when the form loads
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file row: a path control that offers to choose a file, and a remove button.
    auto path = form->attachmentButton.lock();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->displayedText(), localized("Button > Choose a file to attach…"));
    EXPECT_FALSE(form->removeAttachmentButton.lock()->isEnabled());
    // A click runs the open panel on the form; the chosen file is shown and attached.
    const fs::path trace = root / "trace.log";
    std::ofstream(trace) << "trace";
    auto panels = std::make_shared<ScriptedPanelPresenter>();
    PanelPresenter::set(panels);
    panels->answerPanel(ModalResponse::ok, {trace});
    path->mouseDown(Event::mouse(EventType::leftMouseDown, {30, 80}, 0, 1, path->window()));
    path->mouseUp(Event::mouse(EventType::leftMouseUp, {30, 80}, 0, 1, path->window()));
    DispatchQueue::drainMain();
    PanelPresenter::set(nullptr);
    ASSERT_EQ(panels->shown().size(), 1u);
    EXPECT_EQ(panels->shown()[0].kind, "open");
    EXPECT_EQ(form->attachment, trace);
    EXPECT_EQ(path->displayedText(), trace.string());
    EXPECT_TRUE(form->removeAttachmentButton.lock()->isEnabled());
    form->removeAttachmentButton.lock()->performClick();
    EXPECT_FALSE(form->attachment);
    EXPECT_FALSE(path->url());
    EXPECT_FALSE(form->removeAttachmentButton.lock()->isEnabled());
    // A file dropped on it is taken; a folder is not.
    EXPECT_EQ(path->validateDrop({URL::fileURL(root).absoluteString()}), DragOperations::none);
    EXPECT_EQ(path->validateDrop({URL::fileURL(trace).absoluteString()}), DragOperations::copy);
    path->setURL(URL::fileURL(trace));  // what the drop does
    EXPECT_EQ(form->attachment, trace);
    EXPECT_TRUE(form->removeAttachmentButton.lock()->isEnabled());
}

TEST_F(ReportFormTest, WithoutAnEndpointSendFailsAtOnceAndCloseKeepsTheForm) {
    auto form = openForm();
    type(*form, "It stops", "a@b.c");
    form->sendButton.lock()->performClick();
    auto sheet = form->alertView.lock();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetMessage(*form), localized("State > Sending bug report…") + "\n");
    EXPECT_EQ(form->alertInformative.lock()->stringValue(), "0 %");
    // Progress is shown below 100 until the end.
    for (const auto& [percent, shown] : std::vector<std::pair<int, std::string>>{{10, "10 %"}, {120, "99 %"}}) {
        form->issueTransmitterDidProgress(percent);
        const std::string& text = shown;  // (clang before 16 lets no lambda capture a structured binding)
        ASSERT_TRUE(waitFor([&] { return form->alertInformative.lock()->stringValue() == text; }, 5)) << percent;
    }
    ASSERT_TRUE(waitFor([&] { return sheetMessage(*form) == "No address of the report service is set."; }));
    // Told in the user's words, and in full: every character of the explanation is laid out inside its label.
    auto informative = form->alertInformative.lock();
    const std::string explanation = informative->stringValue();
    EXPECT_NE(explanation.find("no report service"), std::string::npos) << explanation;
    EXPECT_NE(explanation.find("description stays in the form"), std::string::npos) << explanation;
    const auto text = platform::AttributedString::fromUtf8(explanation, informative->cell()->textAttributes());
    const auto frame = platform::TextFrame::make(text, informative->bounds().insetBy(2, 0));
    ASSERT_FALSE(frame.lines().empty());
    EXPECT_EQ(frame.lines().back().range.end(), text.length()) << "the explanation is cut: " << explanation;
    // And drawn so: the label's lines, inside its bounds, hold every word of it.
    platform::RecordingContext context({informative->bounds().width(), informative->bounds().height()});
    informative->draw(context, informative->bounds());
    std::string drawn, expected;
    for (const auto& run : context.opsOf(platform::RecordingContext::OpKind::drawGlyphs)) {
        drawn += run.text();
        EXPECT_LE(run.rect.maxX(), informative->bounds().maxX() + 0.5) << run.text();
        EXPECT_GE(run.rect.minY(), informative->bounds().minY() - 0.5) << run.text();
        EXPECT_LE(run.rect.maxY(), informative->bounds().maxY() + 0.5) << run.text();
    }
    for (char c : explanation)
        if (c != ' ') expected += c;
    drawn.erase(std::remove(drawn.begin(), drawn.end(), ' '), drawn.end());
    EXPECT_EQ(drawn, expected) << context.dump();
    EXPECT_EQ(form->alertButton.lock()->title(), localized("Button > Close"));
    form->alertButton.lock()->performClick();
    EXPECT_FALSE(form->alertView.lock());
    DispatchQueue::drainMain();
    EXPECT_EQ(BugReporter::shared().controller(), form);  // the form stays, with its text
    EXPECT_EQ(form->desc, "It stops");
    EXPECT_TRUE(BugReporter::shared().bugReportWindow()->isVisible());
    form->cancelAction();
    DispatchQueue::drainMain();
    EXPECT_FALSE(BugReporter::shared().controller());
}

TEST_F(ReportFormTest, ASendWithEveryOptionUploadsAFreshMaskedArchiveEachTime) {
    issue_test::IssueService service;
    ASSERT_TRUE(service.start(root / "service")) << service.error;
    services.service.endpoint = service.endpoint();
    services.service.session.caFile = service.caFile();
    // Planted secrets: they must appear nowhere in what is uploaded.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", "/home/alice", 1);
    services.mediaDescription = [] {
        return std::optional<std::string>("Media\n  url: https://user:pw@127.0.0.1/movie.mp4?token=SECRET-TOKEN\n"
                                          "  file: /home/alice/Movies/movie.mp4\n");
    };
    PlistDictionary prefs{{"Tavren_farshoreInfo", PlistValue("server-password")}, {"Tavren_theme", PlistValue("dark")}};
    PropertyListSerialization::writeFile(services.places.preferencesFile, PlistValue(prefs));
    // The run's AirPlay log, sealed to a key made here for the test (the maker's key is a build setting).
    platform::X25519PrivateKey recipient;
    const auto recipientPublic = recipient.publicKey();
    AirPlayDiagnosticsLog airPlayLog(services.places.airPlayLogsFolder.parent_path(),
                                     std::vector<uint8_t>(recipientPublic.begin(), recipientPublic.end()));
    airPlayLog.prune();
    const std::vector<std::string> logLines = {"2026-12-18 01:00:00.000 session began\n",
                                               "2026-12-18 01:00:01.000 route picked\n"};
    for (const auto& line : logLines) airPlayLog.submit(line);
    airPlayLog.flush();
    services.places.flushAirPlayLogs = [&airPlayLog] { airPlayLog.flush(); };
    const std::string logName = "logs/" + airPlayLog.logFileURL().filename().string();
    const fs::path big = root / "capture.ts";
    std::ofstream(big).put('x');
    fs::resize_file(big, 21 << 20);

    auto form = openForm();
    EXPECT_TRUE(form->includeAirPlayLogs);  // a log file is there
    type(*form, "Playback stops\nafter a seek", "user@example.com");
    form->setAttachment(big);
    auto sendOnce = [&](int upload) {
        form->sendButton.lock()->performClick();
        EXPECT_TRUE(waitFor([&] { return sheetMessage(*form) == localized("Alert > Thank you very much for your feedback."); }, 60))
            << sheetMessage(*form);
        EXPECT_EQ(form->alertButton.lock()->title(), localized("Button > OK"));
        return service.folder() / ("upload-" + std::to_string(upload) + ".bin");
    };
    const fs::path first = sendOnce(1);
    // Close after a failure would keep the form; OK after the thanks closes it, and the next command starts empty.
    const fs::path listing = root / "listing.json";
    issue_test::run({"python3", "-c",
                     "import json,sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1])\n"
                     "data=b''.join(z.read(n) for n in z.namelist())\n"
                     "print(json.dumps({'names':[i.filename for i in z.infolist()],"
                     "'sizes':[i.file_size for i in z.infolist()],"
                     "'secrets':[s for s in ['SECRET-TOKEN','user:pw','/home/alice','server-password'] if s.encode() in data]}))\n"
                     "open(sys.argv[2],'wb').write(z.read(sys.argv[3]))",
                     first.string(), (root / "uploaded.tavrenlog").string(), logName},
                    listing);
    auto result = nlohmann::json::parse(issue_test::readText(listing), nullptr, false);
    ASSERT_TRUE(result.is_object()) << issue_test::readText(listing);
    EXPECT_EQ(result["names"], nlohmann::json({"com.tavren.Tavren.plist", "system_info.txt", "media_info.txt", "capture.ts.0",
                                               "capture.ts.1", "capture.ts.info", "logs/", logName}));
    EXPECT_EQ(result["sizes"][3], 19922944);
    EXPECT_EQ(result["sizes"][4], 1048576);
    EXPECT_EQ(result["secrets"], nlohmann::json::array());
    // The uploaded log opens with the test's private key and holds the run's lines.
    const auto opened = tavren::testing::decryptLog(tavren::testing::readBytes(root / "uploaded.tavrenlog"), recipient);
    ASSERT_TRUE(opened) << "the uploaded log does not open with the test key";
    EXPECT_EQ(*opened, logLines);
    // The report carried the title and the text.
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    auto report = nlohmann::json::parse(requests[2]["body"].get<std::string>());
    EXPECT_EQ(report["title"], "Playback stops after a seek");
    EXPECT_NE(report["content"].get<std::string>().find("###EMAIL: user@example.com"), std::string::npos);
    EXPECT_EQ(report["key"], "k-1");

    // A second Send with the file removed: a fresh archive, nothing of the first.
    form->alertButton.lock()->performClick();
    DispatchQueue::drainMain();
    EXPECT_FALSE(BugReporter::shared().controller());  // OK closed the form
    form = openForm();
    type(*form, "Again", "user@example.com");
    EXPECT_FALSE(form->attachment);
    const fs::path second = sendOnce(2);
    issue_test::run({"python3", "-c",
                     "import json,sys,zipfile\nprint(json.dumps([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()]))",
                     second.string()},
                    listing);
    EXPECT_EQ(nlohmann::json::parse(issue_test::readText(listing), nullptr, false),
              nlohmann::json({"com.tavren.Tavren.plist", "system_info.txt", "media_info.txt", "logs/", logName}));
    form->alertButton.lock()->performClick();
    DispatchQueue::drainMain();
    if (savedHome.empty()) unsetenv("HOME");
    else setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
