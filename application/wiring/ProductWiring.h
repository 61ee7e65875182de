#pragma once
// THE composition root of the player. installProductWiring() installs, once per process, every process-wide hook and
// factory the product needs: the back end and renderer makers of Player, the layer maker and compositor of views,
// the engine's embedded-subtitle consumers, the server library's adapter, the folder listing, and the display's
// colour depth, the pass-through audio units, subtitle renderers, speech and the unarchiver. Where a hook is left
// without an implementation on purpose (file bookmarks, which this platform lacks; the network file handle's wait
// hook, since media never open on the main thread), the record says so and why. The program's entry (main.cpp, beside it) calls it first thing; tests that need
// the product's wiring call it too, and tests that need stand-ins install their own through the same setters.
// Nothing else in the product sets a global.
#include <string>
#include <string_view>
#include <vector>

namespace tavren {

struct ProductWiring {
    enum class Provision {
        real,  // the product's own implementation is installed
        none,  // deliberately nothing: this platform has no implementation (see note)
    };
    struct Hook {
        std::string name;  // "Class.hook"
        Provision provision = Provision::none;
        std::string note;
    };
    std::vector<Hook> hooks;  // in the order they were installed

    // The record of one hook, or null when the root does not install it.
    const Hook* hook(std::string_view name) const;
};

// Installs the product's hooks the first time it runs (later calls change nothing) and returns what it installed.
// Safe to call from any thread; call it before opening any media.
const ProductWiring& installProductWiring();

// Tells the video output whether the main screen is deeper than 8 bits per channel. Installed once by the root; the
// shell calls it again when the screens change.
void updateDisplayDepth();

}  // namespace tavren
