// The player's entry: a second launch hands its files to the running player and ends; otherwise the product's hooks
// are installed (the composition root), the application object is made over the documents, the Qt host starts, the
// documents of the last run are restored, the requests open, and the application runs until it is told to quit (its
// menu, the desktop's media controls, or SIGINT/SIGTERM, each of which saves the play states and settings on the way
// out).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "application/shell/AppDelegate.h"
#include "application/shell/AppleRemoteController.h"
#include "application/shell/Application.h"
#include "application/shell/CommandLine.h"
#include "application/shell/LaunchPrefetch.h"
#include "application/document/DocumentController.h"
#include "application/menus/MainMenu.h"
#include "application/remote/ToolProcess.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/system/KeyboardLayout.h"
#include "platform/system/SingleInstance.h"


namespace {

// SIGINT and SIGTERM end the player the way its Quit item does.
void quitOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread made from here on inherits the mask
    std::thread([signals] {
        int received = 0;
        while (sigwait(&signals, &received) == 0) {
            platform::DispatchQueue::main()->async([] {
                if (auto app = tavren::Application::shared()) app->terminate();
            });
        }
    }).detach();
}

tavren::MediaKey mediaKeyOf(platform::QtHost::MediaKey key) {
    using Host = platform::QtHost::MediaKey;
    using tavren::MediaKey;
    switch (key) {
    case Host::volumeUp: return MediaKey::volumeUp;
    case Host::volumeDown: return MediaKey::volumeDown;
    case Host::mute: return MediaKey::mute;
    case Host::play: return MediaKey::play;
    case Host::pause: return MediaKey::pause;
    case Host::playPause: return MediaKey::playPause;
    case Host::stop: return MediaKey::stop;
    case Host::next: return MediaKey::next;
    case Host::previous: return MediaKey::previous;
    case Host::menu: return MediaKey::menu;
    }
    return MediaKey::stop;
}

}  // namespace

int main(int argc, char** argv) {
    // The options are ours alone (none reaches Qt's option parsing); every other argument is a file or URL to open.
    const std::string program = argc > 0 && argv[0] && *argv[0] ? std::filesystem::path(argv[0]).filename().string()
                                                                 : std::string("tavren");
    const auto line = tavren::CommandLine::parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (line.action) {
    case tavren::CommandLine::Action::help:
        std::fputs(tavren::CommandLine::usage(program).c_str(), stdout);
        return 0;
    case tavren::CommandLine::Action::version:
        std::printf("Tavren %s\n", platform::Bundle::main().version().c_str());
        return 0;
    case tavren::CommandLine::Action::invalid:
        std::fprintf(stderr, "%s: %s\nTry \"%s --help\" for more information.\n", program.c_str(), line.error.c_str(),
                     program.c_str());
        return 2;
    case tavren::CommandLine::Action::open: break;
    }
    std::error_code error;
    const std::string workingFolder = std::filesystem::current_path(error).string();
    std::vector<std::string> requests;
    for (const auto& file : line.files) requests.push_back(tavren::AppDelegate::openRequestOf(file, workingFolder));

    quitOnSignals();

    std::unique_ptr<platform::SingleInstance> instance;
    std::shared_ptr<tavren::AppDelegate> delegate;
    std::weak_ptr<tavren::AppDelegate> handOverTarget;
    if (auto folder = platform::SingleInstance::defaultFolder()) {
        instance = std::make_unique<platform::SingleInstance>(*folder);
        auto role = instance->start(requests, [&handOverTarget](std::vector<std::string> arguments) {
            // The listener thread hands the requests to the main queue.
            platform::DispatchQueue::main()->async([&handOverTarget, arguments = std::move(arguments)]() mutable {
                if (auto target = handOverTarget.lock()) target->receiveOpenRequests(std::move(arguments));
            });
        });
        if (role == platform::SingleInstance::Role::handedOver) return 0;
        if (role == platform::SingleInstance::Role::refused) {
            // A second player beside the running one would share its settings and stores: none is started.
            std::fprintf(stderr, "%s: Tavren is running, and these %zu files are more than can be handed to it at once; "
                                 "open fewer at a time, or a folder that holds them\n",
                         program.c_str(), requests.size());
            return 1;
        }
    }

    // The default keyboard layout is compiled from the xkb rules (some tens of milliseconds of file reading and
    // parsing) the first time the menus' key equivalents ask for it: compile it while Qt sets itself up. Whoever asks
    // first after this waits for the one compilation. (Only the running player: a launch that handed its files over
    // has ended above.)
    std::thread([] { platform::KeyboardLayout::shared(); }).detach();
    // The disk starts on the files of this launch while the window is built.
    std::thread([requests] { tavren::prefetchLaunchFiles(requests); }).detach();

    // The Qt application with widgets exists before the settings' defaults measure their fonts.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    platform::QtHost::createApplication(qtArgc, qtArgv);

    // The composition root: every process-wide hook of the product, before any media opens.
    tavren::installProductWiring();

    // The application object exists before the host starts, so the host drives ours; it reaches the documents
    // through the document controller the root made.
    auto product = tavren::makeProductApplication();
    auto documents = product.documents;
    auto application = product.application;
    delegate = product.delegate;
    handOverTarget = delegate;
    delegate->setOpensUntitledDocumentAtLaunch(true);
    // The subtitle menu's style item edits the default subtitle style in its window.
    tavren::installSubtitleStyleWindow(*application);
    // The menu bar, from its interface builder; the host mirrors it into each player window.
    tavren::MainMenu::load(application);

    platform::QtHost::start(qtArgc, qtArgv);
    // Key equivalents follow the X display's keyboard layout (XWayland mirrors the compositor's); without a display
    // they come from xkbcommon's defaults.
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        platform::KeyboardLayout::shared().followX11Display(display);
    // Media keys of a focused window stand in for the remote control's buttons.
    platform::QtHost::setMediaKeyHandler([weak = std::weak_ptr(delegate)](platform::QtHost::MediaKey key, bool pressed) {
        auto target = weak.lock();
        return target && target->handleMediaKey(mediaKeyOf(key), pressed);
    });
    if (application->isActive()) delegate->applicationDidBecomeActive(*application);

    // The documents of the last run come back before the requests of this one are opened.
    documents->restoreAtLaunch();
    delegate->applicationDidFinishRestoringWindows();
    delegate->openURLs(*application, requests);
    application->run();
    // The listener stops before the objects it hands requests to go away.
    instance.reset();
    // Everything the user keeps was saved on the way out (play times, playlists, states, settings). Background work
    // may still be running (an open in progress, a player closing); running the static destructors under it would
    // pull shared queues and library tables from under those threads, so the process ends here.
    // A tool still at work for a web page (yt-dlp) goes with the player.
    tavren::endRunningToolProcesses();
    std::fflush(nullptr);
    std::_Exit(0);
}
