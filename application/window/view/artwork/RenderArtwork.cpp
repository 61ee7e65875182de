// Renders the player view's artwork into a folder (resources/images): window_view_artwork <folder>.
#include <cstdio>

#include "application/window/view/PlayerViewArtwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (!tavren::renderPlayerViewArtwork(argv[1])) {
        std::fprintf(stderr, "could not write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
