#pragma once
// The player document: one for every group of player windows that plays one playlist. It owns its playlist and its
// player, binds its player windows, follows the settings, keeps every registered control current through one
// registry (DocumentUI.h), shows status messages in its windows, and saves play times, its playlist and its
// restorable state.
//
// Threads: a document lives on the main thread. Settings and player changes may be announced on any thread; the
// document's reactions then hop to the main queue before they touch its state or a control. The only work done
// elsewhere is the write of the playlist file (an encoded snapshot taken on the main thread, written under
// playlistSaveLock on the document's serial queue "com.tavren.playlistSave").
#include <any>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/document/DocumentUI.h"
#include "application/document/PlayerWindow.h"
#include "application/document/RepeatRange.h"
#include "application/foundation/AppEnums.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/DelayedActionPerformer.h"
#include "application/foundation/ObservationCenter.h"
#include "application/media/AudioEQ.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/playlist/Playlist.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Controls.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/URL.h"

namespace tavren {

class AudioDevice;
class Player;
class PlaylistPanel;
class SubtitleOutputOverlay;
class SubtitleSpeaker;
class Track;

class Document;

// One registration of a DocumentUI's controls with a document (Document::attachAutoUIs): releasing it removes them,
// also when the conformer is already being destroyed, so a control freed without detaching leaves nothing behind.
class AutoUIRegistration {
public:
    AutoUIRegistration(std::weak_ptr<Document> document, const DocumentUI* identity, std::vector<UIObject> objects)
        : document_(std::move(document)), identity_(identity), objects_(std::move(objects)) {}
    ~AutoUIRegistration();
    AutoUIRegistration(const AutoUIRegistration&) = delete;
    AutoUIRegistration& operator=(const AutoUIRegistration&) = delete;
    const std::vector<UIObject>& objects() const { return objects_; }

private:
    std::weak_ptr<Document> document_;
    const DocumentUI* identity_;
    std::vector<UIObject> objects_;
};
using AutoUIRegistrationPtr = std::unique_ptr<AutoUIRegistration>;

// The equaliser's slider view of the audio panel, as the document refreshes it.
class AudioEQEditing {
public:
    virtual ~AudioEQEditing() = default;
    virtual void updateAudioEQ(const std::optional<AudioEQ>& eq) = 0;
};

// The video tab's rows, as the document refreshes them in place (without reloading the table): the equaliser's row
// and the filter rows when the window's use of its equaliser changes, or the equaliser's row and the rows of the
// window's last changed filter when one filter changes.
class VideoEQRowsUpdating {
public:
    virtual ~VideoEQRowsUpdating() = default;
    virtual void updateVideoEQRows() = 0;
    virtual void updateChangedFilterRows() = 0;
};

class Document : public platform::Document {
public:
    enum class MediaState : int { none = 0, opening = 1, loaded = 2, readyToPlay = 3, closing = 4 };
    enum class MediaOpenType : int { normal = 0, reopen = 1, restore = 2, nextItem = 3 };

    // Builds a document: its state from the settings, its playlist and player, and its subscriptions.
    static std::shared_ptr<Document> make();
    Document();  // use make()
    ~Document() override;
    std::string className() const override { return "Document"; }

    // --- What it holds --------------------------------------------------------------------------------------------
    const std::shared_ptr<Playlist>& playlist() const { return playlist_; }
    const std::shared_ptr<Player>& player() const { return player_; }
    const platform::URL& playlistURL() const { return playlistURL_; }
    void setPlaylistURL(platform::URL url) { playlistURL_ = std::move(url); }
    // Whether the playlist file lies in the untitled-playlists folder.
    bool hasUntitledPlaylist() const;
    // Gives the document a new untitled playlist file (its saved playlist is then never overwritten).
    void useNewUntitledPlaylistURL();
    bool hasMedia() const;
    // The back end's duration of the open media; NaN without one.
    double mediaDuration() const;

    MediaState mediaState() const { return mediaState_; }
    // Assigns the state and runs the reaction that the time texts and the controls follow.
    void setMediaState(MediaState state);

    std::shared_ptr<PlayerWindow> currentWindow() const { return currentWindow_.lock(); }
    // The window an error alert of the document hangs from as a sheet: the current window while it is on screen,
    // else none (the alert is then application-modal).
    std::shared_ptr<platform::Window> visibleAlertWindow() const;
    std::vector<std::shared_ptr<PlayerWindow>> playerWindows() const;

    // --- Windows --------------------------------------------------------------------------------------------------
    void makeWindowControllers() override;
    void attachWindow(const std::shared_ptr<PlayerWindow>& window);
    // Makes a player window controller, adds it and attaches its window: the controller (none without a factory)
    // and its window (none when the controller has none).
    std::pair<std::shared_ptr<PlayerWindowController>, std::shared_ptr<PlayerWindow>> addPlayerWindowController();
    void playerWindowWillClose(const std::shared_ptr<PlayerWindow>& window);
    void showWindows() override;
    // The application's main player window became this document's current window when it is one of its windows.
    void updateCurrentWindow();
    // The windows of the first document, when it holds no media, take the title of an empty player.
    static void retitleEmptyDocumentWindows();
    void close() override;
    bool isClosed() const { return closed_; }

    // --- Settings mirrors ------------------------------------------------------------------------------------------
    bool showsRemainedTime() const { return showsRemainedTime_; }
    bool showsFrameRate() const { return showsFrameRate_; }
    bool showsExternalURLs() const { return showsExternalURLs_; }
    MediaEndedAction mediaEndedAction() const { return mediaEndedAction_; }
    PlaylistEndedAction playlistEndedAction() const { return playlistEndedAction_; }
    float subtitleSpeechVolume() const { return subtitleSpeechVolume_; }
    void setSubtitleSpeechVolume(float v);
    float subtitleSpeechSpeed() const { return subtitleSpeechSpeed_; }
    void setSubtitleSpeechSpeed(float v);
    void toggleShowsRemainedTime(platform::Object* sender = nullptr);

    // --- The UI registry ------------------------------------------------------------------------------------------
    void addAutoUI(const std::shared_ptr<DocumentUI>& ui, const UIObject& object);
    void removeAutoUI(const std::shared_ptr<DocumentUI>& ui, const UIObject& object);
    void addAutoUIs(const std::shared_ptr<DocumentUI>& ui, const std::vector<UIObject>& objects);
    void removeAutoUIs(const std::shared_ptr<DocumentUI>& ui, const std::vector<UIObject>& objects);
    // Registers the controls and answers the registration that removes them again when released.
    [[nodiscard]] AutoUIRegistrationPtr attachAutoUIs(const std::shared_ptr<DocumentUI>& ui,
                                                      const std::vector<UIObject>& objects);
    // Removes the controls registered for the conformer (known by its address only).
    void removeAutoUIs(const DocumentUI* identity, const std::vector<UIObject>& objects);
    // How many controls are registered, over every source (diagnostics and leak checks).
    size_t registeredObjectCount() const;
    // Refreshes every control registered under the source. Main thread.
    void updateUI(UISource source);
    // The per-control update (also used by the player window controller's own copy).
    void updateUIObject(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, UISource source);
    // Registry queries for tests and diagnostics.
    size_t entryCount(UISource source) const;
    std::vector<UIObject> registeredObjects(UISource source, const DocumentUI* ui) const;
    bool isObservingSource(UISource source, const DocumentUI* ui = nullptr) const;

    // --- Panels -----------------------------------------------------------------------------------------------------
    // The identifiers of the subtitle tracks whose subtitle list the media panel shows. Emptied when the media
    // closes; a track switched off leaves it at the next tracks update.
    const platform::IndexSet& subtitleListTracks() const { return subtitleListTracks_; }
    void setSubtitleListTracks(platform::IndexSet ids) { subtitleListTracks_ = std::move(ids); }

    // --- Play time and playing state ------------------------------------------------------------------------------
    Time playTime() const { return playTime_; }
    void setPlayTime(Time time);
    bool isPlaying() const { return isPlaying_; }
    void setIsPlaying(bool playing);
    const std::string& playTimeString() const { return playTimeString_; }
    const std::string& durationString() const { return durationString_; }
    Time::StringOptions playTimeStringOptions() const { return playTimeStringOptions_; }
    bool didPlayToEndTime() const { return didPlayToEndTime_; }
    // The AirPlay route played the media to its end: the same end-of-media handling as the local player's.
    void airPlayDidPlayToEndTime() { playerDidPlayToEndTime(); }
    void setDidPlayToEndTime(bool on) { didPlayToEndTime_ = on; }
    bool needsResumePlayAfterContinuousSeeking() const { return needsResumePlayAfterContinuousSeeking_; }
    void setNeedsResumePlayAfterContinuousSeeking(bool on) { needsResumePlayAfterContinuousSeeking_ = on; }
    const std::map<const Track*, std::pair<float, std::string>>& frameRates() const { return frameRates_; }
    void updatePlayTimeStrings();
    void updateFrameRates();
    void bookmarksDidChange();
    const std::vector<Chapter>& bookmarks() const { return bookmarks_; }
    void setBookmarks(std::vector<Chapter> bookmarks);
    // Remaining time: never 0 (a minus sign always shows).
    double remainingTime() const;

    // --- Repeat range ---------------------------------------------------------------------------------------------
    // Posted (object: the document, on the thread of the change) whenever the repeat range or its subtitle flag
    // changes.
    static constexpr const char* repeatRangeDidChangeNotification = "Document.repeatRangeDidChangeNotification";
    const std::optional<TimeRange>& repeatRange() const { return repeatRange_.range; }
    const std::optional<Time>& repeatRangeStart() const { return repeatRange_.start; }
    const std::optional<Time>& repeatRangeEnd() const { return repeatRange_.end; }
    void setRepeatRangeStart(std::optional<Time> t) { repeatRange_.start = t; }
    void setRepeatRangeEnd(std::optional<Time> t) { repeatRange_.end = t; }
    bool isSubtitleRepeatRange() const { return isSubtitleRepeatRange_; }
    void setIsSubtitleRepeatRange(bool on);
    void setRepeatRange(std::optional<TimeRange> range, bool isSubtitle);
    void applyRepeatRangeEnds(bool keepsStart);
    void moveRepeatRangeBegin(double delta);
    void moveRepeatRangeEnd(double delta);
    void moveRepeatRange(double delta);
    void repeatRangeDidChange();

    // --- Status messages ------------------------------------------------------------------------------------------
    void showStatusMessage(const std::string& message, const std::string& info = {}, bool isDigitInfo = false,
                           const std::vector<std::string>& submessages = {}, bool autoHides = true);
    void clearPlayerWindowOSDs();

    // --- Saving ---------------------------------------------------------------------------------------------------
    void saveLastPlayTime(std::optional<Time> time = std::nullopt);
    // Writes the playlist when it has unsaved changes (main thread).
    void savePlaylist();
    bool needsSavePlaylist() const { return needsSavePlaylist_; }
    void setNeedsSavePlaylist(bool on);
    // Waits for a playlist write running on the document's playlist queue (tests, quit).
    void waitForPlaylistSave();
    // The serial queue every write of the playlist file goes through (the deferred snapshots, a save, a rename), so
    // the writes land in the order they were asked for.
    const platform::DispatchQueuePtr& playlistWriteQueue();
    std::mutex& playlistSaveLock() { return playlistSaveLock_; }

    // Restorable state: "playlistURL", "opensMedia" and "additionalWindows" (frames as [x, y, w, h]).
    platform::PlistDictionary encodeRestorableState();
    // modifiersHeld: Control, Option and Command were held while the windows came back (no media opens).
    void restoreState(const platform::PlistDictionary& state, bool modifiersHeld);
    // Asks for the restorable state to be written again (coalesced on the main queue); nothing while windows are not
    // kept at quit.
    void invalidateRestorableState();
    // Writes the restorable state with the first window's frame to "SavedState/<identifier>" (atomically).
    void writeRestorableState();
    const std::string& restorationIdentifier() const { return restorationIdentifier_; }
    // The folder of the saved states of every document.
    static std::filesystem::path savedStateFolder();

    // --- Opening --------------------------------------------------------------------------------------------------
    // Opens the playlist's current item when nothing is open or opening ("openMedia:").
    void openMedia(platform::Object* sender);
    void openMedia(MediaOpenType type);
    // Opens the current item whatever is open: the media is built and the player opened on a global queue, the
    // tracks chosen and playback started back on the main queue.
    void openCurrentItem(MediaOpenType type);
    void openCurrentItem(std::optional<ImplType> implType, MediaOpenType type);
    Media::OpenOptions mediaLoadOptions() const;
    Player::Options makePlayerOptions() const;
    // Keeps the player's present options (speed, equalisers, device, brightness) for the next item of the playlist.
    void rememberPlayerOptions();
    const std::optional<Player::Options>& playlistPlayerOptions() const { return playlistPlayerOptions_; }
    // Closes the media and opens the current item again with the other back end ("reopenMedia:").
    void reopenMedia();
    // Switches a media of a web page to another of the page's formats; the media is kept and the player opened
    // again on a global queue ("changeRemoteFormat:" with the format's index as the sender's tag).
    void changeRemoteFormat(long index);
    void showMediaStatus(const Media::Status& status);
    void updateWindowTitle();
    void restoreVolume();
    // Closes the open media (nothing when none is open) with no close options: full screen, the messages and the
    // equalisers stay, the document's other windows close and the window no longer names the file.
    void closeMedia();
    // Abandons an open under way (its job ends as a cancelled open does: the window shows its empty look, with no
    // alert); false when no open is under way.
    bool cancelOpening();
    // The renderer the next opens of this document use instead of the setting (none: the setting).
    void setCustomRendererMode(std::optional<RendererMode> mode) { customRendererMode_ = mode; }
    std::optional<RendererMode> customRendererMode() const { return customRendererMode_; }
    // How many times an open of the current item started (diagnostics), the progress lines shown by the opens, the
    // last open's error text and the countdown lines of the playlist-ended action.
    int openRequestCount() const { return openRequestCount_; }
    const std::vector<std::string>& openProgress() const { return openProgress_; }
    const std::string& lastOpenError() const { return lastOpenError_; }
    const std::vector<std::string>& countdownLines() const { return countdownLines_; }
    void setRecentDocumentURL(std::optional<platform::URL> url) { recentDocumentURL_ = std::move(url); }

    // --- Speed, volume and mute -----------------------------------------------------------------------------------
    // Rounds to hundredths, keeps the speed within 0.1...8, tells the user and hands it to the player.
    void applyPlaySpeed(float speed);
    void changePlaySpeed(platform::Object* sender);
    void increasePlaySpeed(platform::Object* sender);
    void decreasePlaySpeed(platform::Object* sender);
    void revertPlaySpeed(platform::Object* sender);
    void changeVolume(platform::Object* sender);
    // Volume and mute are application-wide settings; without a document only the setting changes.
    static void setVolume(float volume, Document* document);
    static void changeVolumeBy(bool up, platform::Object* sender, Document* document);
    static void toggleMute(bool muted, Document* document);

    // --- Transport ------------------------------------------------------------------------------------------------
    void togglePlay(platform::Object* sender);
    // Play with nothing to play: the Open panel, or the Open URL window for an Option-click on a button.
    static void askForMedia(platform::Object* sender);

    // --- Seeking --------------------------------------------------------------------------------------------------
    enum class SeekPhase { single = 0, begin, beginKeyFrame, continueKeyFrame, end, endWithoutSeek };
    void seekToBeginning(platform::Object* sender);
    void seekToEnd(platform::Object* sender);
    void seekTo(platform::Object* sender);
    // Stores the current window's overlay stereo layout in the current playlist item (removed without a window) and
    // marks the playlist for saving; the item's next opening restores it.
    void updateCurrentItemOSDType();
    // The jump-to-time window: the typed time, kept inside the media, played from with fine precision.
    void seekToTime(platform::Object* sender);
    // Clamped into the repeat range (chapter, bookmark and subtitle navigation).
    void seekClamped(double time, SeekPrecision precision, std::function<void(bool)> completion = nullptr);
    // To the time whatever the repeat range: the live AirPlay session when there is one, else the local player
    // (the hand-over at the end of a session, which played the whole film).
    void seekUnclamped(double time, SeekPrecision precision, std::function<void(bool)> completion = nullptr) {
        localSeek(time, precision, SeekDirection::none, std::move(completion));
    }
    void seekToAbsoluteTime(double time, SeekPrecision precision);
    void seekForEvent(SeekDirection direction, platform::Object* sender);
    void seekByIntervalIndex(SeekPhase phase, long index, SeekDirection direction);
    void seek(SeekPhase phase, double seconds);
    // Seeks from the accumulated target (not from the play position) while the user keeps seeking.
    void seekBy(SeekPrecision precision, double seconds);
    void beginContinuousSeeking();
    void endContinuousSeeking();
    void step(SeekDirection direction);
    // One frame step (or, for endWithoutSeek, only the pause a step leaves behind).
    void stepOnce(SeekPhase phase, SeekDirection direction);
    double seekingTimeByDirection() const { return seekingTimeByDirection_; }
    // The next step of seekBy starts from the current time again (a single step from the desktop's controls).
    void resetSeekingTimeByDirection() { seekingTimeByDirection_ = std::nan(""); }
    // Whether a seek or step key is being held (its loop runs).
    bool isInHeldKeyLoop() const { return heldKeyLoopDepth_ > 0; }

    // --- Chapters and bookmarks -----------------------------------------------------------------------------------
    // The index of the last mark not later than the current time; nothing before the first or for no marks.
    std::optional<size_t> indexAtCurrentTime(const std::vector<Chapter>& marks) const;
    std::vector<Chapter> chapters() const;
    void reloadBookmarks();
    // Seeks to a bookmark's time with the bookmark status message (the bookmarks window's double click).
    void seekToBookmarkTime(double seconds);
    // The play time through the playback router: a live AirPlay session's, else the local player's (NaN without a
    // back end).
    double routedCurrentTime() const;
    // Pauses through the playback router: a live AirPlay session (which ignores it while it still prepares or
    // connects), else the local player.
    void pauseThroughRouter();
    // Whether an AirPlay session is live: play, pause and seeks then go to the receiver.
    bool isAirPlayActive() const;
    // fine with a repeat range, else by "Tavren_usesKeyFrameSeeking".
    SeekPrecision seekPrecisionRule() const;
    // "00:01:30 / 01:30:00 (1%)": the info of time-related messages; "" without a media or a duration.
    std::string timeInfoText(double t) const;
    void mediaDidEnd();
    void playlistEndedActionTimerElapsed();
    bool isPlaylistEndedCountdownRunning() const { return playlistEndedCountdown_ != nullptr; }

    // --- Tracks ---------------------------------------------------------------------------------------------------
    // Chooses, among the tracks of one media type in the resources of the URLs (in that order), the one in the
    // preferred language ("Tavren_subtitleLanguage" or "Tavren_audiovisualLanguage", only a three-letter code
    // counts), else the first enabled or first track (for subtitles only while
    // "Tavren_selectsFirstSubtitleIfSpecifiedLanguageNotFound" is on). With disablesOthers every other track of the
    // type goes off. The chosen track is switched on and presented; returns it (zero or one track).
    std::vector<std::shared_ptr<Track>> selectTracksByLanguage(MediaType type, const std::vector<platform::URL>& urls,
                                                               bool disablesOthers,
                                                               std::optional<MediaOpenType> openType);
    // The language choice over the media's resources, the main file first ("Tavren_prefersEmbeddedTracks") or last.
    void selectPreferredTracks(MediaType type, std::optional<MediaOpenType> openType);
    // Switches a track on, exclusively (the others of its type that may go off go off) or additionally.
    void selectTrack(const std::shared_ptr<Track>& track, bool exclusive);
    // Switches to the next or previous track of a type, exclusively.
    void selectAdjacentTrack(MediaType type, bool backward);
    // Switches a track on and presents it: with restoresSavedState the current item's record of it is applied.
    void applyTrackState(const std::shared_ptr<Track>& track, std::optional<MediaOpenType> openType,
                         bool restoresSavedState);
    // Puts the current item's saved track selection back for these media types; false without a saved list.
    bool restoreTrackStates(const std::vector<MediaType>& types);
    // Records one track's presentation (or every enabled track of a type) into the current item, at once or
    // coalesced with every other delayed record of the document (0.25 s).
    void updateTrackState(const std::shared_ptr<Track>& track, bool delayed);
    void updateTrackStates(MediaType type, bool delayed);
    // Switches a track off and closes the extra window that showed it.
    void closeTrackWindows(const std::shared_ptr<Track>& track);
    // The user's command to switch an enabled track off, with its record and message.
    void setTrackEnabled(const std::shared_ptr<Track>& track);
    // Shows under every window's status message the line of the given track (on or off), or without one the lines
    // of every track that is on.
    void showTrackSummary(const std::shared_ptr<Track>& track);
    // Brings a hidden window of the document to the screen: the first window also becomes key, a further one (of a
    // further video track) is only ordered front.
    void showPlayerWindow(const std::shared_ptr<PlayerWindow>& window);
    // Every window's controls hide after "Tavren_autohideUIInterval".
    void scheduleHidingControls();
    // Whether the movie settings of the window are reset on this open (not when moving to the next item while
    // "Tavren_keepsMovieSettingsInPlaylist" is on).
    static bool resetsMovieSettings(std::optional<MediaOpenType> openType);
    // The URLs of the media's resources after the main file.
    std::vector<platform::URL> externalURLs() const;
    // The first track of the open media with this identifier.
    std::shared_ptr<Track> trackWithId(int64_t id) const;

    // --- External files -------------------------------------------------------------------------------------------
    // The extensions the open panel offers for external files (subtitle formats, then archives).
    static const std::vector<std::string>& externalFileExtensions();
    // Adds the files to the item; for the playing item they load in the background, are chosen by language and
    // reported in every window.
    void addExternalURLsToCurrentItem(const std::vector<platform::URL>& urls, const MediaItemPtr& item);
    // Removes a file (and its VobSub partner) from the item and, for the playing item, from the media.
    void removeExternalURL(const platform::URL& url, const MediaItemPtr& item);
    // The line of one file in every window's message overlay: its name (with a counterpart's extension) and the text.
    void showURLMessage(const platform::URL& url, const std::optional<platform::URL>& counterpart,
                        const std::string& text);
    void showExternalFileStatus(const Media::Status& status);
    void showExternalFilesReport(const std::vector<platform::URL>& urls,
                                 const std::vector<std::shared_ptr<Track>>& chosen);

    // --- Audio ----------------------------------------------------------------------------------------------------
    // Applies an equaliser (none: off) to the player; editedBand 0...9 while one band is dragged (the record is then
    // coalesced), 10 otherwise.
    void applyAudioEQ(std::optional<AudioEQ> eq, bool showsMessage, int editedBand);
    std::optional<AudioEQ> currentAudioEQ() const;
    std::optional<int64_t> lastAppliedAudioEQId() const { return lastAppliedAudioEQId_; }
    // Sets the audio delay, clamped to -10...10 s, and records it once a burst of changes ends.
    void changeAudioSync(double delay);
    // Plays on a device (none: the system default, "Auto") and records it.
    void setAudioDevice(const std::shared_ptr<AudioDevice>& device);
    void audioEQPresetsDidChange();
    // The stored video filter presets changed: each window showing an edited preset shows it anew, one showing a
    // removed preset goes back to no filter.
    void videoEQPresetsDidChange();
    void audioDevicesDidChange();
    void defaultAudioDeviceDidChange();
    std::optional<bool> validateAudioMenuItem(const platform::UserInterfaceItem& item) const;
    void ud_defaultAudioDeviceDidChange(const KVNotification&);
    // The audio panel's pop-ups: the equaliser menu and its selection (the current equaliser's id, -1 for none), the
    // device menu and its selection (the player's device).
    void updateAudioEQPopUpMenu(platform::PopUpButton& popUp);
    void updateAudioEQPopUpSelection(platform::PopUpButton& popUp);
    void updateAudioDevicePopUpMenu(platform::PopUpButton& popUp);
    void updateAudioDevicePopUpSelection(platform::PopUpButton& popUp);

    // --- Subtitle navigation and the repeat range from subtitles --------------------------------------------------
    // Subtitle `index` of the track, its start shifted by the track's subtitle delay; none for an index out of range.
    std::optional<TimeRange> subtitleTimeRange(size_t index, const std::shared_ptr<Track>& track) const;
    // The repeat range over the subtitles shown now (marked as a subtitle range); "None" below the message without.
    void setRepeatRangeFromSubtitles();
    // Seeks to the previous or next subtitle of the enabled tracks; a subtitle repeat range moves along.
    void seekToAdjacentSubtitle(bool forward);

    // --- Menu validation ------------------------------------------------------------------------------------------
    // Whether an item targeting this document is enabled: only for our own windows (a player window, the
    // inspector) or while one of our menus is open.
    bool validateUserInterfaceItem(const platform::UserInterfaceItem& item) override;
    // Enabled, disabled, or nothing for an item that is not a playback command.
    std::optional<bool> validatePlaybackMenuItem(const platform::UserInterfaceItem& item) const;
    // The media menu's items: reopen, reveal, close, add files, the track toggles and next/previous track.
    std::optional<bool> validateMediaMenuItem(const platform::UserInterfaceItem& item) const;
    // The format items of a web media: every listed format but the one playing, while no AirPlay session runs.
    std::optional<bool> validateRemoteFormatItem(const platform::UserInterfaceItem& item) const;

    // The handler of the player's periodic time observer: the play time follows the player.
    static void applySeekSliderTime(const std::weak_ptr<Document>& document, Time time);

    // --- Playlist commands (PlaylistCommands.cpp, LegacyPlaylist.cpp, DeleteMedia.cpp) ----------------------------
    using Completion = std::function<void()>;
    // The autofill of an open request made from the settings (read now, on the main thread), and the narrower one
    // of additions to a playlist (no series, folder or subfolder search).
    static Playlist::AutofillOptions buildOptionsFromSettings();
    static Playlist::AutofillOptions addOptionsFromSettings();
    // Fills an emptied playlist from the URLs and runs the completion (none: "openMedia:"). One address that is no
    // file and no saved server's becomes the current item at once; anything else is searched for siblings on a
    // global queue and installed on the main queue.
    void buildPlaylist(const std::vector<platform::URL>& urls,
                       std::optional<Playlist::AutofillOptions> options = std::nullopt, Completion completion = nullptr);
    void addDroppedURLs(const std::vector<platform::URL>& urls,
                        std::optional<Playlist::AutofillOptions> options = std::nullopt, Completion completion = nullptr);
    // Adds the URLs' items at an index of the items (negative: at the end); nothing opens.
    void addPlaylistURLs(const std::vector<platform::URL>& urls, std::optional<Playlist::AutofillOptions> options,
                         long index, Completion completion = nullptr);
    void insertPlaylistItems(const std::vector<MediaItemPtr>& items, long index, Completion completion = nullptr);
    // Rows dragged inside the playlist's table: the arranged items at `rows` go to the drop row `destination`, and
    // the playlist is saved in its new order.
    void movePlaylistItems(const platform::IndexSet& rows, size_t destination);
    // Items dragged from another playlist's rows (which keep them), put before `position` of the items; saved too.
    void insertDraggedPlaylistItems(const std::vector<MediaItemPtr>& items, size_t position);
    void finishBuildingPlaylist(const std::vector<MediaItemPtr>& items, const MediaItemPtr& startItem,
                                const std::vector<platform::URL>& urls, Completion completion);
    // Fills the playlist from a legacy playlist file, names and files it, then opens it.
    void initializePlaylist(const platform::URL& url);
    // Loads a saved playlist file and opens its current item.
    void openPlaylist(const platform::URL& url);
    // Names the playlist and files it among the saved playlists (the write runs on the document's save queue).
    void savePlaylistAs(const std::string& name);
    // The name for a playlist named after a file: "Name", else "Name 2", "Name 3"... not taken by a saved playlist.
    static std::string uniquePlaylistName(const std::string& base, const std::vector<std::string>& taken);
    // Closes the media and resets the windows by the options (CloseOptions bits): 1 leaves full screen, 2 shows
    // the empty player, 4 clears the status messages, 8 forgets the equalisers. The user's Close Media uses all.
    void closeMedia(unsigned options);
    // The close of the media, with the windows reset by the options (when given) before the state becomes none.
    void closeMediaResetting(std::optional<unsigned> resetOptions);
    enum CloseOptions : unsigned { exitFullScreen = 1, restoreIdleLook = 2, clearMessages = 4, resetEqualizers = 8 };
    void resetPlayerWindows(unsigned options);

    // Navigation ("idle": mediaState none or readyToPlay).
    bool isIdle() const { return mediaState_ == MediaState::none || mediaState_ == MediaState::readyToPlay; }
    void openNext(platform::Object* sender);
    void openPrevious(platform::Object* sender);
    void openPlaylistItem(platform::Object* sender);
    void openPlaylistItemAt(long arrangedIndex);
    void openAdjacentItem(const std::function<bool()>& canMove, const std::function<void()>& move);
    void selectFirstItem();
    void selectLastItem();

    // Editing.
    void removeSelectedPlaylistItems(const std::shared_ptr<PlaylistPanel>& panel, bool alsoTrashFiles);
    std::optional<size_t> playlistItemAfterRemoval(const platform::IndexSet& selection, long direction) const;
    void sortPlaylistItems(long tag);
    void setPlaylistSearchText(const std::string& text, const PlaylistPanel* sender);
    // The playlist's context menu: external files attached to or detached from one item.
    void attachExternalURLs(const std::vector<platform::URL>& urls, const MediaItemPtr& item);
    void detachExternalURL(const platform::URL& url, const MediaItemPtr& item);

    // Modes and validation.
    void setRepeatMode(Playlist::RepeatMode mode);
    void toggleShuffle();
    void setShowsExternalURLs(bool on);
    void setMediaEndedAction(MediaEndedAction action) { mediaEndedAction_ = action; }
    void setPlaylistEndedAction(PlaylistEndedAction action) { playlistEndedAction_ = action; }
    std::optional<bool> validatePlaylistMenuItem(const platform::UserInterfaceItem& item) const;

    // Deleting media files: to the Trash, or for good.
    void deleteItemFiles(const std::vector<MediaItemPtr>& items, bool permanently);
    void removeDeletedItems(const std::vector<MediaItemPtr>& deleted, const MediaItemPtr& keptCurrent,
                            const std::optional<std::string>& error);

    // --- Subtitle commands (SubtitleCommands.cpp) -------------------------------------------------------------------
    // Enabled subtitle tracks of the open media, and those of them that can be spoken (no bitmap subtitles).
    std::vector<std::shared_ptr<Track>> enabledSubtitleTracks() const;
    std::vector<std::shared_ptr<Track>> speakableSubtitleTracks() const;
    std::optional<bool> validateSubtitleMenuItem(const platform::UserInterfaceItem& item) const;
    // 0 off, 1 on, -1 mixed, over the speakable tracks.
    int subtitleSpeechState() const;
    const std::vector<std::shared_ptr<SubtitleSpeaker>>& subtitleSpeakers() const { return subtitleSpeakers_; }
    void attachSubtitleSpeaker(const std::shared_ptr<Track>& track,
                               std::optional<SubtitleSpeechOptions> options = std::nullopt);
    void detachSubtitleSpeaker(const std::shared_ptr<Track>& track);
    void toggleSubtitleSpeech(std::optional<long> tag);
    void changeSubtitleSpeechVolume(float volume);
    void changeSubtitleSpeechSpeed(float speed);
    void shiftSubtitleSync(long selector, double delta);
    void changeSubtitleSync(const std::shared_ptr<Track>& track, double delay);
    double subtitleDelay(const std::shared_ptr<Track>& track) const;
    // Output changes of the preferences: a language (three letters) or the defaults (none), one window or all.
    void applyToSubtitleOutputs(const std::optional<std::string>& language, const std::shared_ptr<PlayerWindow>& window,
                                const std::function<void(SubtitleOutputOverlay&)>& overlayChange,
                                const std::function<void(SubtitleSpeaker&)>& speakerChange);
    void attachOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track);
    void detachOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track);
    void detachOutletFromAllTracks(const std::shared_ptr<PlayerOutlet>& outlet);
    // Deselects an enabled track, records its state and says so.
    void deselectTrack(const std::shared_ptr<Track>& track);
    // Saves the subtitle tracks' states a quarter second after the last change.
    void scheduleSubtitleStateSave();
    // Records the speech and delay of the enabled subtitle tracks (or of one track) into the current item.
    void recordSubtitleTrackStates();
    void recordSubtitleTrackState(const std::shared_ptr<Track>& track);

    // Sources of the settings the document follows ("Tavren_" + key). Public for the reactions' tests.
    void ud_showsRemainedTimeDidChange(const KVNotification&);
    void ud_showsFrameRateDidChange(const KVNotification&);
    void ud_usesExtendedVolumeDidChange(const KVNotification&);
    void ud_mediaEndedActionDidChange(const KVNotification&);
    void ud_playlistEndedActionDidChange(const KVNotification&);
    void ud_showsExternalURLsDidChange(const KVNotification&);
    // A window that fills the screen (cropped or stretched) fills it the new way; the windows' titles follow the
    // media-title setting.
    void ud_fillingTypeDidChange(const KVNotification&);
    void handOverTracksOfClosingWindow(const std::shared_ptr<PlayerWindow>& window);
    void forgetSubtitleSpeakers(const std::shared_ptr<Track>& track);
    void ud_showsMediaTitleInTitleBarDidChange(const KVNotification&);
    // Subtitle rendering and speech settings, followed by every overlay and speaker of the document.
    void ud_supportsLibassHiDPIDidChange(const KVNotification&);
    void ud_subtitleSpeechModeDidChange(const KVNotification&);

private:
    struct Entry {
        std::weak_ptr<DocumentUI> ui;
        const DocumentUI* identity = nullptr;
        std::vector<UIObject> objects;
    };
    struct Observation;

    void initialize();
    void subscribe();
    void unsubscribe();
    // Runs the block on the main thread: at once when already there, else later on the main queue while the
    // document still exists.
    void onMain(std::function<void(Document&)> block);
    void observeUISource(UISource source, const std::shared_ptr<DocumentUI>& ui, bool start);
    void stopObservingUISource(UISource source, const DocumentUI* identity);
    void pushOnMain(UISource source);
    void applyButtonImage(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, const std::any& value);
    void updateSeekSlider(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, UISource source);
    void refreshSeekSlider(const std::shared_ptr<DocumentUI>& ui, const UIObject& object);
    // The back end's thumbnails of the video track the ui's player window shows (empty when it has none).
    std::vector<Thumbnail> windowVideoThumbnails(const std::shared_ptr<DocumentUI>& ui) const;
    // The aspect ratio (0 without a window) and rotation (the identity) the ui's window shows its video with.
    double windowVideoAspectRatio(const std::shared_ptr<DocumentUI>& ui) const;
    platform::AffineTransform windowVideoTransform(const std::shared_ptr<DocumentUI>& ui) const;
    // The window's thumbnails for the touch bar's slider: none unless the touch bar and its thumbnails are on.
    std::vector<Thumbnail> touchBarThumbnails(const std::shared_ptr<DocumentUI>& ui) const;
    void updateTimeLabel(platform::View& label, bool animated);
    void updateAVSToolBar(const std::shared_ptr<DocumentUI>& ui, const UIObject& object, UISource source);
    std::vector<std::shared_ptr<Track>> mediaTracks() const;
    bool isLiveRemoteMedia() const;
    void writePlaylistSnapshot(const platform::Data& data, const platform::URL& url);
    struct OpenSnapshot;
    static void loadCurrentItem(std::weak_ptr<Document> weak, std::shared_ptr<OpenSnapshot> snapshot,
                                std::shared_ptr<Player> player);
    void mediaOpenDidFail(std::exception_ptr error, const MediaItemPtr& item);
    void mediaDidOpen(MediaOpenType type);
    void completeOpen(MediaOpenType type, const MediaItemPtr& item);
    void chooseVideoTracks(MediaOpenType type);
    void chooseAudioAndSubtitleTracks(MediaOpenType type);
    void startPlaybackAfterOpen(MediaOpenType type, const MediaItemPtr& item);
    static void reloadRemoteFormat(std::weak_ptr<Document> weak, std::shared_ptr<Media> media, long index,
                                   std::string quality, Player::Options options, std::shared_ptr<Player> player,
                                   uint64_t generation);
    void remoteFormatDidFail(std::exception_ptr error, const std::string& quality);
    void remoteFormatDidChange(const std::string& quality);
    void installReopenActions();
    void clearOpenSubmessages();
    // Ends an open still under way, so a newer request can open its own item.
    void abandonOpenInProgress();
    // Seeks to the item's saved play time when there is one to go back to; whether it did.
    bool restoreLastPlayTime(const MediaItemPtr& item);
    // Asks a paused player that shows video for the picture of the place it stands.
    void showPictureWhileOpenedPaused();
    void playerDidPlayToEndTime();
    void continuePlaylistAfterEnd();
    void scheduleCountdownTick(const std::shared_ptr<int>& token);
    // While a network source plays: pictures that wait on it show "Loading…", and a wait longer than an open may
    // take ends the media with an alert that names the server.
    void watchNetworkSource(const std::shared_ptr<int>& token, double lastTime, double waited);
    void networkSourceFailed(const std::string& message);
    void cancelPlaylistEndedCountdown();
    void installAudioAndSpeedActions();
    void installSeekActions();
    void installNavigationActions();
    void installTrackActions();
    void installExternalFileActions();
    void installAudioCommandActions();
    void installRepeatRangeActions();
    // One line below the message in every window (cleared with the text when status messages are off).
    void showSubmessageLine(const std::string& line);
    void observeAudioDevices();
    void removeAudioCommandObservers();
    void applyOpenAudioDefaults(MediaOpenType type);
    void applyDefaultAudioEQ(MediaOpenType type);
    // The default video filter preset on every player window (none when no preset has the stored identifier).
    void applyDefaultVideoEQ();
    // Every window's message overlay is cleared after the message interval.
    void clearMessagesLater();
    void fillTrackInfo(MediaItem::TrackInfo& info, const std::shared_ptr<Track>& track);
    void presentVideoTrack(const std::shared_ptr<Track>& track, std::optional<MediaOpenType> openType,
                           const MediaItem::TrackInfo* saved);
    void seekToMark(const std::vector<Chapter>& marks, bool forward, const char* messageKey);
    void restartFromBeginning();
    // Every player window's loading indicator, shown spinning or hidden.
    void setLoadingIndicatorsShown(bool shown);
    void localSeek(double time, SeekPrecision precision, SeekDirection direction,
                   std::function<void(bool)> completion = nullptr);
    // Takes the key events in a nested run of the event loop, each handed to the handler until it returns false;
    // true when the loop ended otherwise (focus or activation lost, the document closed).
    bool runHeldKeyLoop(const std::function<bool(const platform::Event&)>& handle);
    // With a repeat range and the play position outside it: a seek to its start instead of a step (true).
    bool stepRepeatRangeGuard();
    // With "Tavren_showsPlayerTimeOSD" on, every window's full-screen time overlay shows the new time.
    void refreshFullScreenTimeOSDs();
    void scheduleDeferredSave();

    std::weak_ptr<Document> weakSelf() const;

    std::weak_ptr<PlayerWindow> currentWindow_;
    std::shared_ptr<Playlist> playlist_;
    platform::URL playlistURL_;
    std::shared_ptr<Player> player_;
    MediaState mediaState_ = MediaState::none;
    RepeatRangeModel repeatRange_;
    bool isSubtitleRepeatRange_ = false;
    std::vector<Chapter> bookmarks_;
    std::map<UISource, std::vector<Entry>> autoUIs_;
    platform::IndexSet subtitleListTracks_;
    void removeAutoUI(const DocumentUI* identity, const UIObject& object);
    void pruneSubtitleListTracks();
    bool isPlaying_ = false;
    bool didPlayToEndTime_ = false;
    // Where the latest local seek asked the player to go (not a number before any, and for each new open).
    double lastSeekTarget_ = std::nan("");
    Time playTime_{0};
    std::map<const Track*, std::pair<float, std::string>> frameRates_;
    bool showsFrameRate_ = false;
    std::string playTimeString_;
    std::string durationString_;
    Time::StringOptions playTimeStringOptions_;
    std::shared_ptr<void> periodicTimeObserver_;
    std::shared_ptr<void> boundaryTimeObserver_;
    double playTimeSeconds_ = 0;
    double remainedTimeSeconds_ = 0;
    bool showsRemainedTime_ = true;
    MediaEndedAction mediaEndedAction_{};
    PlaylistEndedAction playlistEndedAction_{};
    bool showsExternalURLs_ = false;
    bool needsSavePlaylist_ = false;
    // A deferred save of the playlist is scheduled; how long the last one held the main thread (the next waits at
    // least ten times as long, so that a large playlist that changes often costs the main thread a tenth at most).
    bool deferredSavePending_ = false;
    double lastSnapshotSeconds_ = 0;
    std::mutex playlistSaveLock_;
    std::shared_ptr<platform::DispatchGroup> playlistWrites_;
    platform::DispatchQueuePtr playlistWriteQueue_;
    bool needsResumePlayAfterContinuousSeeking_ = false;
    DelayedActionPerformer updateSleepAssertionPerformer_;
    DelayedActionPerformer updateCurrentItemStatesPerformer_;
    std::optional<int64_t> lastAppliedAudioEQId_;
    uint64_t deviceObserverToken_ = 0;
    float subtitleSpeechVolume_ = 400;
    float subtitleSpeechSpeed_ = 180;
    bool closed_ = false;
    bool restorableStateWritePending_ = false;
    std::string restorationIdentifier_;
    int openRequestCount_ = 0;
    uint64_t openGeneration_ = 0;
    // Abandons the open in flight (a peer that never answers) when the document closes or opens something else.
    std::function<void()> cancelOpen_;
    std::vector<std::string> openProgress_;
    std::string lastOpenError_;
    std::vector<std::string> countdownLines_;
    std::optional<Player::Options> playlistPlayerOptions_;
    std::optional<RendererMode> customRendererMode_;
    std::optional<platform::URL> recentDocumentURL_;
    int playlistEndedActionTimerSeconds_ = 0;
    double seekingTimeByDirection_ = std::nan("");
    int heldKeyLoopDepth_ = 0;
    std::shared_ptr<int> playlistEndedCountdown_;
    // The watch over a network source's playback (see watchNetworkSource).
    std::shared_ptr<int> networkSourceWatch_;
    std::vector<std::shared_ptr<SubtitleSpeaker>> subtitleSpeakers_;
    DelayedActionPerformer subtitleStatesPerformer_;
    void installPlaylistActions();
    void installSubtitleActions();
    void subscribeSubtitleOutputs();
    std::vector<platform::NotificationToken> notificationTokens_;
    std::vector<std::pair<std::shared_ptr<platform::Observable>, std::string>> settingObservations_;
    std::map<std::pair<UISource, const DocumentUI*>, std::shared_ptr<Observation>> observations_;
    std::map<const platform::Window*, std::vector<platform::NotificationToken>> windowTokens_;
};

using DocumentPtr = std::shared_ptr<Document>;

// "1×", "1.5×", "0.25×".
std::string playSpeedTitle(float speed);

}  // namespace tavren
