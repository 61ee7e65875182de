// The per-control update: how each registered control follows the sources it listens to.
#include <cmath>

#include "application/document/Document.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/FFMovieTrackUser.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/document/NamedImageButton.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TextField.h"
#include "platform/graphics/TextLayout.h"

namespace tavren {

using namespace platform;
using defaults::Key;
using K = UIObjectKind;
using S = UISource;

namespace {

// Brings one registered control in line with the document when a source it listens to reports a
// change. updateUIObject picks the work by the control's kind and then by the source, and hands
// the seek slider, the tool bar and the pop-up menus to their own methods. The values come from
// the player, the playlist, the media state and the ui's window. Changes are generally made
// between the ui's willUpdateUI and didUpdateUI calls. A forceUpdate fills a control as a whole,
// while other sources mostly touch just the part that changed.
bool setting(Key key) { return UserDefaults::standard()->boolValue(defaults::storedName(key)); }

// Widens char by char, so it is right for ASCII only: a multi-byte UTF-8 character would become
// several wrong units.
std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// "1080p", else the format's description, else its extension.
std::string formatTitle(const RemoteWebMediaFormat& f) {
    // A height of 0 counts as unknown, and the title falls through to the description.
    if (f.size && f.size->height > 0) return std::to_string(static_cast<int>(f.size->height)) + "p";
    if (f.desc) return *f.desc;
    return f.ext.value_or("");
}

}  // namespace

// The type inside value depends on the kind: a bool for play or mute, the repeat mode for the
// repeat button, a pair of bools for fill screen. Changing what a caller passes means changing
// what buttonImage reads. An object that is neither button type is left alone.
void Document::applyButtonImage(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, const std::any& value) {
    ButtonImage image = ui->buttonImage(object, value);
    if (auto themed = object.as<NamedImageButton>()) {
        themed->showNamedImage(image.name, image.isTinted);
    } else if (auto button = object.as<Button>()) {
        setTintedImage(*button, image.name,
                       image.isTinted ? std::optional<Color>(SystemColor::controlAccentColor()) : std::nullopt);
    }
}

void Document::updateTimeLabel(View& label, bool animated) {
    if (!hasMedia()) {
        setWidthConstraint(label, 0, animated);
        return;
    }
    // The width is measured from a sample and not from the current text, so the label keeps its
    // size while the time runs. The leading minus leaves room for negative times.
    std::string sample = playTimeStringOptions_.contains(Time::StringOptions::hours) ? "-00:00:00" : "-00:00";
    Attributes attributes;
    // A view that is not a Control has no font to ask for, so the sample is then measured without
    // a font attribute.
    if (auto field = dynamic_cast<Control*>(&label)) attributes[TextAttribute::font] = field->font();
    double width = std::round(measureText(AttributedString(ascii16(sample), attributes)).width);
    setWidthConstraint(label, width, animated);
}

// Does nothing when the ui is null or the object no longer has a view. The casts to Control and to
// the special types may fail; the helpers below then skip their change instead of dereferencing
// null.
void Document::updateUIObject(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, UISource source) {
    auto view = object.view();
    if (!ui || !view) return;
    // The gates look at the current media state, not at the source, so cases that care about both
    // test both. gateA lets through the states in which a control is switched on or cleared, gateB
    // those in which title, time width and media rows are refreshed. In other states these
    // controls keep what they show.
    const bool gateA = mediaState_ == MediaState::none || mediaState_ == MediaState::readyToPlay;
    const bool gateB = mediaState_ == MediaState::none || mediaState_ == MediaState::loaded;
    const bool ready = mediaState_ == MediaState::readyToPlay;
    auto control = std::dynamic_pointer_cast<Control>(view);
    // Runs the change at once, between the two notices to the ui. The lambdas passed in capture
    // locals by reference, so they must not be kept for later.
    auto run = [&](const std::function<void()>& change) {
        ui->willUpdateUI(object, source);
        change();
        ui->didUpdateUI(object, source);
    };
    // A Button shows its title, while other controls show their string value, so the Button test
    // has to come first.
    auto setTitle = [&](const std::string& title) {
        if (auto button = std::dynamic_pointer_cast<Button>(view)) {
            button->setTitle(title);
        } else if (control) {
            control->setStringValue(title);
        }
    };
    auto setEnabled = [&](bool on) {
        if (control) control->setEnabled(on);
    };
    auto setString = [&](const std::string& text) {
        if (control) control->setStringValue(text);
    };
    auto setDouble = [&](double v) {
        if (control) control->setDoubleValue(v);
    };
    auto reload = [&] {
        if (auto table = std::dynamic_pointer_cast<TableView>(view)) table->reloadData();
    };
    switch (object.kind) {
        case K::playlistNameButton:
            run([&] {
                setTitle(playlist_->name());
                // Disabled only while the playlist is both untitled and empty; a named playlist
                // keeps the button enabled even without items.
                setEnabled(!(hasUntitledPlaylist() && playlist_->items().empty()));
            });
            // A window without a film is titled by its playlist.
            if (auto window = playerWindowOf(view->window()))
                if (auto owner = window->document(); owner && !owner->hasMedia()) owner->updateWindowTitle();
            break;
        case K::playlistInfoLabel: run([&] { setString(playlist_->countText()); }); break;
        case K::playlistTableView: {
            auto table = std::dynamic_pointer_cast<TableView>(view);
            // A new arrangement needs a full reload. A new current item moves the selection, and
            // changed contents redraw the rows with the selection kept.
            if (source == S::forceUpdate || source == S::arrangedItems) {
                run(reload);
            } else if (source == S::currentItem) {
                run([&] {
                    const auto& current = playlist_->currentItem();
                    const auto& arranged = playlist_->arrangedItems();
                    // Rows follow arrangedItems, so the index is looked up there: a current item
                    // in third place selects row 2. If the arrangement does not contain it, the
                    // selection stays as it is.
                    auto it = std::find(arranged.begin(), arranged.end(), current);
                    if (!table || !current || it == arranged.end()) return;
                    table->selectRowIndexes(IndexSet::single(static_cast<long>(it - arranged.begin())), false);
                    reloadDataKeepingSelection(*table);
                });
            } else if (source == S::itemContents) {
                run([&] {
                    if (table) reloadDataKeepingSelection(*table);
                });
            }
            break;
        }
        case K::previousButton:
        case K::nextButton: run([&] { setEnabled(!playlist_->arrangedItems().empty()); }); break;
        case K::shuffleButton:
            run([&] {
                setEnabled(ui->playerWindow() != nullptr);
                applyButtonImage(ui, object, playlist_->isShuffled());
            });
            break;
        case K::repeatModeButton:
            run([&] {
                setEnabled(ui->playerWindow() != nullptr);
                applyButtonImage(ui, object, playlist_->repeatMode());
            });
            break;
        case K::playButton: run([&] { applyButtonImage(ui, object, isPlaying_); }); break;
        case K::playSpeedButton: {
            // A state change outside gateA is dropped first, and then all sources but the three
            // that concern the speed.
            if (source == S::mediaState && !gateA) break;
            if (source != S::forceUpdate && source != S::mediaState && source != S::playSpeed) break;
            // The receiver plays at the normal speed.
            const bool routed = isAirPlayActive();
            float speed = routed ? 1.0f : player_->playSpeed();
            run([&] {
                // The sources split the work: a state change sets only the enabled state, a speed
                // change only title and visibility, and forceUpdate does both.
                if (source == S::forceUpdate || source == S::mediaState) setEnabled(ready && !routed);
                if (source == S::mediaState) return;
                setTitle(playSpeedTitle(speed));
                // The button the pointer rests on stays where the user aims.
                bool pointerOnIt = false;
                if (auto window = view->window())
                    pointerOnIt = view->bounds().contains(
                        view->convertPointFromView(window->mouseLocationOutsideOfEventStream(), nullptr));
                // The exact comparison works for speeds set through applyPlaySpeed, which rounds
                // to hundredths: 1.1 less 0.1 becomes exactly 1.0 and hides the button. With the
                // pointer on it, the visibility is left for a later update.
                if (!pointerOnIt) view->setHidden(speed == 1.0f);
            });
            break;
        }
        case K::frameRateLabel: {
            auto window = ui->playerWindow();
            auto track = window ? window->videoTrack() : nullptr;
            if (!track) break;
            run([&] {
                // The map is keyed by the track's address and searched with find, so a track
                // without an entry gives an empty label and adds nothing to the map.
                auto it = frameRates_.find(track.get());
                setString(it == frameRates_.end() ? std::string() : it->second.second);
            });
            break;
        }
        case K::seekBackwardButton:
        case K::seekForwardButton:
        case K::gotoButton:
        case K::stepBackwardButton:
        case K::stepForwardButton: {
            // Sources other than forceUpdate count only when there is no media or it is ready. In
            // between, the buttons keep their last state.
            if (source != S::forceUpdate && !gateA) break;
            // Frames are stepped on this computer only.
            const bool stepping = object.kind == K::stepBackwardButton || object.kind == K::stepForwardButton;
            run([&] { setEnabled(ready && !(stepping && isAirPlayActive())); });
            break;
        }
        case K::rangeRepeatButton: {
            if (source == S::forceUpdate || gateA) run([&] { setEnabled(ready); });
            // The receiver plays the whole film: no range while AirPlay plays.
            if (isAirPlayActive()) setEnabled(false);
            if (auto themed = object.as<NamedImageButton>())
                themed->setTintedWhileEnabled(repeatRange_.range.has_value());
            break;
        }
        case K::seekSlider: updateSeekSlider(ui, object, source); break;
        case K::playTimeLabel:
        case K::durationLabel: {
            const std::string& text = object.kind == K::playTimeLabel ? playTimeString_ : durationString_;
            // Each label listens to its own string only, so a tick of the play time does not touch
            // the duration label.
            S own = object.kind == K::playTimeLabel ? S::playTimeString : S::durationString;
            if (source == S::forceUpdate) {
                run([&] {
                    updateTimeLabel(*view, false);
                    setString(text);
                });
            } else if (source == S::mediaState) {
                // A state change only adjusts the width, with animation; the text arrives with the
                // label's own source. The forced update above sets both at once, without
                // animation.
                if (gateB) run([&] { updateTimeLabel(*view, true); });
            } else if (source == own) {
                run([&] { setString(text); });
            }
            break;
        }
        case K::mediaTitleLabel:
            if (source == S::forceUpdate || (source == S::mediaState && gateB)) {
                run([&] {
                    auto media = player_->media();
                    if (media) {
                        std::string title = media->title();
                        // Three results are possible: the media's title, "No title" for an empty
                        // one, and the word for none in brackets when there is no media.
                        setString(title.empty() ? localized("State > No title") : title);
                    } else {
                        setString("(" + localized("State > None") + ")");
                    }
                });
            }
            break;
        case K::mediaTableView:
            if (source == S::forceUpdate || source == S::tracks || source == S::externalURLs ||
                (source == S::mediaState && gateB)) {
                run(reload);
            }
            break;
        case K::tracksTableView:
        case K::videoEQTableView:
            if (source == S::forceUpdate || source == S::tracks || source == S::videoEQ ||
                (source == S::mediaState && gateA)) {
                run(reload);
            } else if (object.kind == K::videoEQTableView && (source == S::usesVideoEQ || source == S::changedFilterName)) {
                // The rows' switches and values change in place: a reload would drop a slider being dragged.
                if (auto rows = std::dynamic_pointer_cast<VideoEQRowsUpdating>(ui))
                    run([&] {
                        if (source == S::usesVideoEQ) rows->updateVideoEQRows();
                        else rows->updateChangedFilterRows();
                    });
            }
            break;
        case K::remoteFormatButton:
            if (source == S::forceUpdate || (source == S::mediaState && gateA)) {
                run([&] {
                    auto media = player_->media();
                    auto format = media ? media->remoteFormat() : std::nullopt;
                    setTitle(format ? formatTitle(*format) : std::string());
                    // Without a remote format the title is cleared too, so a format of an earlier
                    // media does not stay on a disabled button.
                    setEnabled(format.has_value());
                });
            }
            break;
        case K::pipButton: {
            auto window = ui->playerWindow();
            run([&] { applyButtonImage(ui, object, window ? window->isPIP() : false); });
            break;
        }
        case K::muteButton: run([&] { applyButtonImage(ui, object, player_->isMuted()); }); break;
        case K::volumeSlider: {
            auto slider = std::dynamic_pointer_cast<Slider>(view);
            run([&] {
                if (!slider) return;
                // The maximum goes before the value, so that a volume of 2.5 is set against a
                // range up to 4 and not up to 1. These bounds must match the ones in setVolume and
                // restoreVolume, or the slider and the player would disagree about full volume.
                if (source == S::forceUpdate || source == S::volumeRange) {
                    slider->setMaxValue(setting(Key::usesExtendedVolume) ? 4.0 : 1.0);
                }
                if (source == S::forceUpdate || source == S::volume) slider->setDoubleValue(player_->volume());
            });
            break;
        }
        case K::audioDelaySlider:
        case K::audioDelayTextField:
        case K::audioDelayStepper:
            // The slider, text field and stepper share one value. State changes outside gateA are
            // skipped; the other sources sent here set the number again.
            if (source == S::mediaState && !gateA) break;
            run([&] { setDouble(player_->audioDelay()); });
            break;
        case K::subtitleSpeechVolumeSlider:
        case K::subtitleSpeechVolumeStepper:
        case K::subtitleSpeechVolumeTextField:
            if (source == S::mediaState && !gateA) break;
            run([&] { setDouble(subtitleSpeechVolume_); });
            break;
        case K::subtitleSpeechSpeedSlider:
        case K::subtitleSpeechSpeedStepper:
        case K::subtitleSpeechSpeedTextField:
            if (source == S::mediaState && !gateA) break;
            run([&] { setDouble(subtitleSpeechSpeed_); });
            break;
        case K::chooseSubtitleButton: {
            if (source == S::mediaState && !gateA) break;
            bool any = false;
            bool enabled = false;
            // Two questions are answered in one pass: whether a subtitle track exists, which
            // enables the button, and whether one is switched on, which picks the image. Two
            // tracks that are both off give an enabled button with the image for false.
            for (const auto& track : mediaTracks()) {
                if (track->impl()->mediaType() != MediaType::subtitle) continue;
                any = true;
                enabled = enabled || track->isEnabled();
            }
            ui->willUpdateUI(object, source);
            applyButtonImage(ui, object, enabled);
            setEnabled(any);
            ui->didUpdateUI(object, source);
            break;
        }
        case K::avsToolBar:
            if (source == S::mediaState && !gateA) break;
            // Not wrapped in run, because updateAVSToolBar notifies the ui itself and the ui would
            // be told twice.
            updateAVSToolBar(ui, object, source);
            break;
        case K::fillScreenButton: {
            if (source == S::mediaState && !gateA) break;
            auto window = ui->playerWindow();
            run([&] {
                // The fallback must be the same pair type as fillScreenState returns, since
                // std::any is read back by its exact type.
                applyButtonImage(ui, object, window ? window->fillScreenState() : std::pair<bool, bool>{false, false});
                setEnabled(ready && window && window->canFillScreen());
            });
            break;
        }
        case K::hdrButton:
        case K::dvButton: {
            auto window = ui->playerWindow();
            run([&] {
                // Tinted while the FFmpeg back end tone-maps the film's HDR to BT.709; whether the button can be
                // pressed is left as it is.
                auto owner = window ? window->document() : nullptr;
                // The player comes from the window's document, which need not be this one. A
                // missing link in the chain, or a back end other than FFPlayer, counts as not
                // tone-mapping.
                auto player = owner ? owner->player() : nullptr;
                auto ffPlayer = player ? std::dynamic_pointer_cast<FFPlayer>(player->impl()) : nullptr;
                const bool toneMaps = ffPlayer && ffPlayer->player() && ffPlayer->player()->video &&
                                      ffPlayer->player()->video->hdrToneMapping() == HDRToneMapping::bt709;
                applyButtonImage(ui, object, toneMaps);
            });
            break;
        }
        case K::audioEQPopUpButton: {
            auto popUp = object.as<PopUpButton>();
            if (!popUp) break;
            // New presets mean a new menu, which also sets the selection; a changed equalizer only
            // moves the selection in the existing menu.
            if (source == S::forceUpdate || source == S::audioEQPresets) {
                run([&] { updateAudioEQPopUpMenu(*popUp); });
            } else if (source == S::audioEQ || (source == S::mediaState && gateA)) {
                run([&] { updateAudioEQPopUpSelection(*popUp); });
            }
            break;
        }
        case K::audioEQEditView:
            if (source == S::forceUpdate || source == S::audioEQ || (source == S::mediaState && gateA)) {
                auto edit = object.as<AudioEQEditing>();
                if (edit) run([&] { edit->updateAudioEQ(currentAudioEQ()); });
            }
            break;
        case K::audioDevicePopUpButton: {
            auto popUp = object.as<PopUpButton>();
            if (!popUp) break;
            // Works like the equalizer menu: a changed device list or default device rebuilds the
            // items, a changed choice only selects among them.
            if (source == S::forceUpdate || source == S::audioDevices || source == S::defaultAudioDevice) {
                run([&] { updateAudioDevicePopUpMenu(*popUp); });
            } else if (source == S::audioDevice || (source == S::mediaState && gateA)) {
                run([&] { updateAudioDevicePopUpSelection(*popUp); });
            }
            break;
        }
        default:
            break;
    }
}

// Relies on the menu items carrying the equalizer's id as their tag. With no current equalizer the
// item tagged -1 is asked for.
void Document::updateAudioEQPopUpSelection(PopUpButton& popUp) {
    auto eq = currentAudioEQ();
    popUp.selectItemWithTag(eq ? static_cast<long>(eq->id) : -1);
}

void Document::updateAudioEQPopUpMenu(PopUpButton& popUp) {
    popUp.menu()->removeAllItems();
    if (auto items = documentHooks().audioEQMenuItems)
        for (auto& item : items(std::static_pointer_cast<Document>(shared_from_this()))) popUp.menu()->addItem(item);
    // The selection is made last, because emptying the menu removed the item that was selected.
    updateAudioEQPopUpSelection(popUp);
}

// Works in two steps: the hook marks the item of the player's device through its state, then the
// first item with state 1 is selected. If the third item is marked, index 2 is chosen; if none is,
// the selection is cleared with -1.
void Document::updateAudioDevicePopUpSelection(PopUpButton& popUp) {
    if (auto mark = documentHooks().markAudioDeviceItem) mark(*popUp.menu(), player_->audioDevice());
    for (long i = 0; i < popUp.numberOfItems(); ++i) {
        if (popUp.itemAt(i)->state() == 1) {
            popUp.selectItemAt(i);
            return;
        }
    }
    popUp.selectItemAt(-1);
}

void Document::updateAudioDevicePopUpMenu(PopUpButton& popUp) {
    popUp.menu()->removeAllItems();
    if (auto items = documentHooks().audioDeviceMenuItems)
        for (auto& item : items(popUp)) popUp.menu()->addItem(item);
    updateAudioDevicePopUpSelection(popUp);
}

// Sets every part of the seek slider at once, for a forced update. updateSeekSlider does the same
// piece by piece, so a new mark or setting has to be added in both.
void Document::refreshSeekSlider(const std::shared_ptr<DocumentUI>& ui, const UIObject& object) {
    auto slider = object.as<Slider>();
    if (!slider) return;
    double duration = hasMedia() ? mediaDuration() : 0;
    // An unknown duration may be NaN. As 0 it gives an empty range and leaves the slider disabled.
    if (std::isnan(duration)) duration = 0;
    slider->setMaxValue(duration);
    slider->setDoubleValue(0);
    slider->setEnabled(duration > 0 && mediaState_ == MediaState::readyToPlay);
    // The position follows the new maximum, so it is set against this media's range and not the
    // previous one.
    slider->setDoubleValue(playTime_.seconds);
    if (auto marks = std::dynamic_pointer_cast<SeekSliderMarks>(slider)) {
        marks->setTimeStringOptions(playTimeStringOptions_);
        auto impl = player_->mediaImpl();
        std::vector<Chapter> chapters = impl ? impl->chapters() : std::vector<Chapter>{};
        // The same chapters go in twice, first for the marks on the slider and then for the
        // tooltip, each under its own setting. With only the tooltip setting on, the first list is
        // empty and the second is full.
        marks->setChapters(setting(Key::showsChaptersInSeekSlider) ? chapters : std::vector<Chapter>{},
                           setting(Key::showsChapterInTimeToolTip) ? chapters : std::vector<Chapter>{});
        auto playerImpl = player_->impl();
        // Without a player back end empty lists are passed, which replace the ranges left from an
        // earlier media.
        marks->setLoadedRanges(playerImpl ? playerImpl->loadedTimeRanges() : std::vector<TimeRange>{});
        marks->setSeekableRanges(playerImpl ? playerImpl->seekableTimeRanges() : std::vector<TimeRange>{});
        marks->setRepeatRange(repeatRange_.range);
        marks->setBookmarks(setting(Key::showsBookmarksInSeekSlider) ? bookmarks_ : std::vector<Chapter>{});
        marks->setThumbnails(setting(Key::showsThumbnailInTimeToolTip) ? windowVideoThumbnails(ui)
                                                                        : std::vector<Thumbnail>{});
        marks->setThumbnailAspectRatio(windowVideoAspectRatio(ui));
        marks->setThumbnailTransform(windowVideoTransform(ui));
    }
    // A cast of its own, since the strip and the marks are separate interfaces and a slider may
    // have one without the other.
    if (auto strip = std::dynamic_pointer_cast<TouchBarThumbnailStrip>(slider))
        strip->setThumbnails(touchBarThumbnails(ui));
}

std::vector<Thumbnail> Document::touchBarThumbnails(const std::shared_ptr<DocumentUI>& ui) const {
    // Both settings must be on. The empty result is still handed to the strip, so switching a
    // setting off clears it.
    if (!setting(Key::supportsTouchBar) || !setting(Key::showsThumbnailsInTouchBar)) return {};
    return windowVideoThumbnails(ui);
}

namespace {
// Walks from the ui to its window, the window's outlet and the layer's video. Null at a step, or
// an outlet that is not a PlayerLayer, ends in null, which the callers turn into their defaults.
std::shared_ptr<PlayerLayer::Video> windowVideo(const std::shared_ptr<DocumentUI>& ui) {
    auto window = ui ? ui->playerWindow() : nullptr;
    auto layer = window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr;
    return layer ? layer->video() : nullptr;
}
}  // namespace

// The aspect ratio and rotation the ui's window shows its video with (0 and the identity without a window).
double Document::windowVideoAspectRatio(const std::shared_ptr<DocumentUI>& ui) const {
    auto video = windowVideo(ui);
    return video ? video->aspectRatio() : 0;
}

platform::AffineTransform Document::windowVideoTransform(const std::shared_ptr<DocumentUI>& ui) const {
    auto video = windowVideo(ui);
    return video ? video->transform() : platform::AffineTransform();
}

std::vector<Thumbnail> Document::windowVideoThumbnails(const std::shared_ptr<DocumentUI>& ui) const {
    auto window = ui ? ui->playerWindow() : nullptr;
    auto track = window ? window->videoTrack() : nullptr;
    auto impl = player_->impl();
    // The track's impl is dereferenced below, so it is tested along with the track and the
    // player's back end. A back end without thumbnails for the track gives an empty list.
    if (!track || !track->impl() || !impl) return {};
    return impl->thumbnails(*track->impl()).value_or(std::vector<Thumbnail>{});
}

// A slider without SeekSliderMarks follows only the forced update, the media state, the play time
// and, as a touch bar strip, the thumbnails. For the remaining sources the ui gets no notice
// either, since run is skipped.
void Document::updateSeekSlider(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, UISource source) {
    auto slider = object.as<Slider>();
    if (!slider) return;
    auto marks = std::dynamic_pointer_cast<SeekSliderMarks>(slider);
    auto run = [&](const std::function<void()>& change) {
        ui->willUpdateUI(object, source);
        change();
        ui->didUpdateUI(object, source);
    };
    switch (source) {
        case S::forceUpdate: run([&] { refreshSeekSlider(ui, object); }); break;
        case S::mediaState:
            run([&] {
                // Take a film of 5400 seconds. At loaded, the maximum becomes 5400 and the
                // position 0, with the enabled state untouched. At readyToPlay, only the slider is
                // enabled. With no media both blocks run, giving maximum 0 and a disabled slider.
                if (mediaState_ == MediaState::none || mediaState_ == MediaState::loaded) {
                    double duration = hasMedia() ? mediaDuration() : 0;
                    if (std::isnan(duration)) duration = 0;
                    slider->setMaxValue(duration);
                    slider->setDoubleValue(0);
                    if (marks) marks->setTimeStringOptions(playTimeStringOptions_);
                }
                if (mediaState_ == MediaState::none || mediaState_ == MediaState::readyToPlay) {
                    // Reads the maximum set by the block above, now or at an earlier loaded state,
                    // so the range has to be in place first.
                    slider->setEnabled(slider->maxValue() > 0 && mediaState_ == MediaState::readyToPlay);
                }
            });
            break;
        case S::playTime: run([&] { slider->setDoubleValue(playTime_.seconds); }); break;
        case S::chapters:
            if (marks) {
                run([&] {
                    auto impl = player_->mediaImpl();
                    std::vector<Chapter> chapters = impl ? impl->chapters() : std::vector<Chapter>{};
                    // Passes both lists again even if only one setting is on, so the list that is
                    // off is emptied.
                    marks->setChapters(setting(Key::showsChaptersInSeekSlider) ? chapters : std::vector<Chapter>{},
                                       setting(Key::showsChapterInTimeToolTip) ? chapters : std::vector<Chapter>{});
                });
            }
            break;
        case S::loadedRanges:
            if (marks) {
                run([&] {
                    auto impl = player_->impl();
                    marks->setLoadedRanges(impl ? impl->loadedTimeRanges() : std::vector<TimeRange>{});
                });
            }
            break;
        case S::seekableRanges:
            if (marks) {
                run([&] {
                    auto impl = player_->impl();
                    marks->setSeekableRanges(impl ? impl->seekableTimeRanges() : std::vector<TimeRange>{});
                });
            }
            break;
        case S::repeatRange:
            if (marks) run([&] { marks->setRepeatRange(repeatRange_.range); });
            break;
        case S::thumbnails:
            if (marks) {
                run([&] {
                    // The tooltip and the touch bar strip take the same thumbnails under different
                    // settings, so each is updated on its own.
                    marks->setThumbnails(setting(Key::showsThumbnailInTimeToolTip) ? windowVideoThumbnails(ui)
                                                                                    : std::vector<Thumbnail>{});
                });
            }
            if (auto strip = std::dynamic_pointer_cast<TouchBarThumbnailStrip>(slider))
                run([&] { strip->setThumbnails(touchBarThumbnails(ui)); });
            break;
        case S::bookmarks:
            if (marks) {
                run([&] {
                    // With the setting off an empty list is passed on instead of skipping the
                    // call, which removes bookmarks already shown.
                    marks->setBookmarks(setting(Key::showsBookmarksInSeekSlider) ? bookmarks_ : std::vector<Chapter>{});
                });
            }
            break;
        case S::aspectRatio:
            if (marks) run([&] { marks->setThumbnailAspectRatio(windowVideoAspectRatio(ui)); });
            break;
        case S::transform:
            if (marks) run([&] { marks->setThumbnailTransform(windowVideoTransform(ui)); });
            break;
        default: break;
    }
}

// Lays out the bar's tagged subviews from left to right and fits the bar's width to them. The
// order of the blocks below is the order on screen, so moving a block moves its button. Hidden
// views take no space.
void Document::updateAVSToolBar(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, UISource source) {
    auto bar = object.view();
    if (!bar) return;
    ui->willUpdateUI(object, source);
    double x = 2;
    // Puts a view at x and moves x past it with a gap of 2. Two views 24 wide land at 2 and 28 and
    // leave x at 54, which becomes the bar's width. A missing view is skipped without a gap.
    auto place = [&](const std::shared_ptr<View>& v) {
        if (!v) return;
        Rect f = v->frame();
        f.origin.x = x;
        v->setFrame(f);
        v->setHidden(false);
        x += f.size.width + 2;
    };
    auto hide = [](const std::shared_ptr<View>& v) {
        if (v) v->setHidden(true);
    };
    // Without media no view is placed, so x stays 2 and the whole bar is hidden below, whatever
    // its subviews show.
    if (hasMedia()) {
        auto media = player_->media();
        auto window = ui->playerWindow();
        bool airPlayLive = false;
        auto hooks = documentHooks();
        // The hook may be unset, which counts as no AirPlay. While it is active, the remote
        // format, HDR, Dolby Vision, picture in picture and fill screen buttons are all hidden.
        if (hooks.isAirPlayActive) airPlayLive = hooks.isAirPlayActive(*this);
        auto remote = bar->viewWithTag(1);
        if (media->remoteFormat() && !airPlayLive) {
            place(remote);
        } else {
            hide(remote);
        }
        auto hdrButton = bar->viewWithTag(5);
        auto dvButton = bar->viewWithTag(6);
        // Both buttons are handled together, and a bar that lacks one leaves the other untouched.
        // At most one is placed: a Dolby Vision film shows only the second, even if it is also
        // reported as HDR.
        if (hdrButton && dvButton) {
            auto [isHDR, isDolbyVision] = window ? window->dynamicRange() : std::pair<bool, bool>{false, false};
            if (isHDR && !isDolbyVision && !airPlayLive) {
                place(hdrButton);
            } else {
                hide(hdrButton);
            }
            if (isDolbyVision && !airPlayLive) {
                place(dvButton);
            } else {
                hide(dvButton);
            }
        }
        bool hasSubtitles = false;
        for (const auto& t : mediaTracks()) hasSubtitles = hasSubtitles || t->impl()->mediaType() == MediaType::subtitle;
        if (hasSubtitles) {
            place(bar->viewWithTag(3));
        } else {
            hide(bar->viewWithTag(3));
        }
        if (!airPlayLive && window && window->isPIPAvailable()) {
            place(bar->viewWithTag(4));
        } else {
            hide(bar->viewWithTag(4));
        }
        if (!airPlayLive && window && window->canFillScreen()) {
            place(bar->viewWithTag(2));
        } else {
            hide(bar->viewWithTag(2));
        }
        bool canAirPlay = hooks.canUseAirPlay && hooks.canUseAirPlay(*this);
        if (bar->viewWithTag(7)) {
            // An active AirPlay keeps the button even if the film can no longer start it, so it
            // does not vanish during such playback. The media must still be ready to play.
            if (mediaState_ == MediaState::readyToPlay && (canAirPlay || airPlayLive)) {
                place(bar->viewWithTag(7));
            } else {
                hide(bar->viewWithTag(7));
            }
        }
    }
    LayoutConstraintPtr width;
    // If there are several width constraints the last one is used. With none, the bar is still
    // shown or hidden but keeps its size.
    for (const auto& c : bar->constraints()) {
        if (c->firstAttribute() == LayoutConstraint::Attribute::width) width = c;
    }
    // Each placed view adds its width and 2, so x above its start of 2 means something is visible.
    if (x > 2) {
        if (width) {
            // A forced update sets the width at once; other sources let it glide to the new value.
            if (source == S::forceUpdate) {
                width->setConstant(x);
            } else {
                width->animator().setConstant(x);
            }
        }
        bar->setHidden(false);
    } else {
        bar->setHidden(true);
        // A hidden bar gets a fixed width instead of x, which is only the starting margin here.
        if (width) width->setConstant(24);
    }
    // The early return for a missing view comes before willUpdateUI, so the two notices stay
    // paired.
    ui->didUpdateUI(object, source);
}

}  // namespace tavren
