#include "application/shell/ShortcutTables.h"

#include <mutex>

#include "application/foundation/KeyEquivalents.h"
#include "application/foundation/ShortcutPresets.h"

namespace tavren {

namespace {
constexpr uint64_t kControl = Shortcut::controlKey;
constexpr uint64_t kOption = Shortcut::optionKey;
constexpr uint64_t kShift = Shortcut::shiftKey;
constexpr uint64_t kCommand = Shortcut::commandKey;
}  // namespace

// Key codes are the ANSI key positions: 0 A, 1 S, 2 D, 3 F, 4 H, 6 Z, 7 X, 8 C, 9 V, 13 W, 15 R, 17 T, 18 1, 19 2,
// 20 3, 21 4, 24 =, 27 -, 29 0, 30 ], 31 O, 33 [, 34 I, 35 P, 36 Return, 37 L, 42 backslash, 43 comma, 46 M, 47 period,
// 49 Space, 50 `, 115 Home, 119 End, 123 left, 124 right, 125 down, 126 up.
const std::vector<ShortcutBinding>& defaultBindingsV1() {
    static const std::vector<ShortcutBinding> bindings{
        {"reopenMedia:0", kOption | kCommand, 31},
        {"closeMedia:0", kOption | kCommand, 13},
        {"toggleFullScreen:0", kControl | kCommand, 3},
        {"toggleDesktopBackground:0", kCommand, 2},
        {"sizeToHalfSize:0", kCommand, 29},
        {"sizeToActualSize:0", kCommand, 18},
        {"sizeToDoubleSize:0", kCommand, 19},
        {"sizeToUserSize:0", kCommand, 21},
        {"fitToScreen:0", kCommand, 20},
        {"increaseSize:0", kCommand, 24},
        {"decreaseSize:0", kCommand, 27},
        {"saveScreenshot:0", kOption | kCommand, 1},
        {"pullAudioSync:0", kControl | kOption | kCommand, 123},
        {"pushAudioSync:0", kControl | kOption | kCommand, 124},
        {"revertAudioSync:0", kControl | kOption | kCommand, 42},
        {"increaseVolume:0", 0, 126},
        {"increaseVolume:1", kOption, 126},
        {"decreaseVolume:0", 0, 125},
        {"decreaseVolume:1", kOption, 125},
        {"toggleMute:0", kOption | kCommand, 125},
        {"toggleSubtitleHidden:0", kControl | kCommand, 9},
        {"pullSubtitleSync:0", kControl | kShift, 123},
        {"pushSubtitleSync:0", kControl | kShift, 124},
        {"revertSubtitleSync:0", kControl | kShift, 24},
        {"togglePlay:0", 0, 49},
        {"seekBackward:0", 0, 123},
        {"seekBackward:1", kOption, 123},
        {"seekBackward:2", kOption | kShift, 123},
        {"seekForward:0", 0, 124},
        {"seekForward:1", kOption, 124},
        {"seekForward:2", kOption | kShift, 124},
        {"seekToBackwardSubtitle:0", kControl | kOption, 123},
        {"seekToForwardSubtitle:0", kControl | kOption, 124},
        {"stepBackward:0", 0, 33},
        {"stepForward:0", 0, 30},
        {"seekToBeginning:0", 0, 115},
        {"increasePlaySpeed:0", kShift | kCommand, 123},
        {"decreasePlaySpeed:0", kShift | kCommand, 124},
        {"revertPlaySpeed:0", kShift | kCommand, 42},
        {"setRepeatRangeBegin:0", kCommand, 33},
        {"setRepeatRangeEnd:0", kCommand, 30},
        {"resetRepeatRange:0", kCommand, 42},
        {"toggleShuffle:0", kOption | kShift | kCommand, 1},
        {"rotateRepeatMode:0", kOption | kCommand, 15},
        {"openPrevious:0", kOption | kCommand, 123},
        {"openNext:0", kOption | kCommand, 124},
        {"toggleTopmost:0", kCommand, 17},
        {"toggleMediaPanel:0", kCommand, 35},
        {"togglePlaylistPanel:0", kCommand, 37},
        {"setRepeatOff:0", kShift | kCommand, 15},
        {"setRepeatAll:0", kCommand, 15},
        {"setRepeatOne:0", kControl | kCommand, 15},
    };
    return bindings;
}

const std::vector<ShortcutBinding>& defaultBindingsV2() {
    static const std::vector<ShortcutBinding> bindings{
        {"reopenMedia:0", kOption, 31},
        {"closeMedia:0", kOption, 8},
        {"selectNextTrack:1", kControl | kCommand, 9},
        {"selectPreviousTrack:1", kControl | kShift | kCommand, 9},
        {"toggleFullScreen:0", 0, 36},
        {"toggleDesktopBackground:0", kShift, 36},
        {"sizeToHalfSize:0", 0, 50},
        {"sizeToActualSize:0", 0, 18},
        {"sizeToDoubleSize:0", 0, 19},
        {"sizeToUserSize:0", 0, 20},
        {"fitToScreen:0", 0, 21},
        {"increaseSize:0", 0, 24},
        {"decreaseSize:0", 0, 27},
        {"toggleFillScreen:0", 0, 3},
        {"toggleFillScreen:1", kOption, 3},
        {"rotateLeft:0", kShift | kCommand, 37},
        {"rotateRight:0", kShift | kCommand, 15},
        {"flipHorizontal:0", kShift | kCommand, 4},
        {"flipVertical:0", kShift | kCommand, 9},
        {"saveScreenshot:0", kOption, 1},
        {"selectNextTrack:0", kControl | kCommand, 0},
        {"selectPreviousTrack:0", kControl | kShift | kCommand, 0},
        {"pullAudioSync:0", kControl | kOption | kShift, 123},
        {"pushAudioSync:0", kControl | kOption | kShift, 124},
        {"revertAudioSync:0", kControl | kOption | kShift, 42},
        {"increaseVolume:0", 0, 126},
        {"increaseVolume:1", kOption, 126},
        {"decreaseVolume:0", 0, 125},
        {"decreaseVolume:1", kOption, 125},
        {"toggleMute:0", 0, 46},
        {"selectNextTrack:2", kControl | kCommand, 1},
        {"selectPreviousTrack:2", kControl | kShift | kCommand, 1},
        {"toggleSubtitleHidden:0", kControl, 9},
        {"pullSubtitleSync:0", kControl | kShift, 123},
        {"pushSubtitleSync:0", kControl | kShift, 124},
        {"revertSubtitleSync:0", kControl | kShift, 42},
        {"increaseSubtitleVolume:0", kControl, 126},
        {"decreaseSubtitleVolume:0", kControl, 125},
        {"togglePlay:0", 0, 49},
        {"seekBackward:0", 0, 123},
        {"seekBackward:1", kOption, 123},
        {"seekBackward:2", kOption | kShift, 123},
        {"seekForward:0", 0, 124},
        {"seekForward:1", kOption, 124},
        {"seekForward:2", kOption | kShift, 124},
        {"seekToBackwardSubtitle:0", kControl | kOption, 123},
        {"seekToForwardSubtitle:0", kControl | kOption, 124},
        {"stepBackward:0", 0, 43},
        {"stepForward:0", 0, 47},
        {"seekToBeginning:0", 0, 115},
        {"seekToEnd:0", 0, 119},
        {"changePlaySpeed:400", kOption, 21},
        {"changePlaySpeed:200", kOption, 19},
        {"changePlaySpeed:100", kOption, 18},
        {"changePlaySpeed:50", kOption, 50},
        {"increasePlaySpeed:0", 0, 8},
        {"decreasePlaySpeed:0", 0, 7},
        {"revertPlaySpeed:0", 0, 6},
        {"setRepeatRangeWithSubtitle:0", kCommand, 33},
        {"setRepeatRangeBegin:0", 0, 33},
        {"resetRepeatRangeBegin:0", kShift, 33},
        {"moveRepeatRangeBeginBackward:0", kControl, 33},
        {"moveRepeatRangeBeginForward:0", kOption, 33},
        {"setRepeatRangeEnd:0", 0, 30},
        {"resetRepeatRangeEnd:0", kShift, 30},
        {"moveRepeatRangeEndBackward:0", kControl, 30},
        {"moveRepeatRangeEndForward:0", kOption, 30},
        {"resetRepeatRange:0", 0, 42},
        {"moveRepeatRangeBackward:0", kControl | kOption, 33},
        {"moveRepeatRangeForward:0", kControl | kOption, 30},
        {"toggleShuffle:0", kOption | kCommand, 1},
        {"rotateRepeatMode:0", kOption | kCommand, 15},
        {"openPrevious:0", kCommand, 123},
        {"openNext:0", kCommand, 124},
        {"showCurrentItem:0", kCommand, 37},
        {"toggleTopmost:0", kCommand, 17},
        {"toggleInspectorWindow:0", kOption | kCommand, 34},
        {"toggleMediaPanel:0", 0, 34},
        {"toggleVideoPanel:0", 0, 9},
        {"toggleAudioPanel:0", 0, 0},
        {"toggleSubtitlePanel:0", 0, 1},
        {"togglePlaylistPanel:0", 0, 37},
    };
    return bindings;
}

std::map<std::string, Shortcut> makeShortcutTable(const std::vector<ShortcutBinding>& bindings) {
    std::map<std::string, Shortcut> table;
    for (const auto& b : bindings)
        table[b.action] = Shortcut(b.modifierFlags, Shortcut::Event::key(keyEquivalent(b.keyCode, 0)));
    return table;
}

void installBuiltInShortcutPresets() {
    static std::once_flag once;
    std::call_once(once, [] {
        setBuiltInShortcutPresetBuilder(kShortcutPresetV1, [] { return makeShortcutTable(defaultBindingsV1()); });
        setBuiltInShortcutPresetBuilder(kDefaultShortcutPreset, [] { return makeShortcutTable(defaultBindingsV2()); });
    });
}

}  // namespace tavren
