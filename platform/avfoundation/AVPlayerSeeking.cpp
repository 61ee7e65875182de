// Moving a player's position: seeks (accurate or to a key frame) with their completion, and frame steps.
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerInternal.h"

namespace platform {

void AVPlayer::doSeek(double time, bool accurate, double rate, uint32_t* seqnum) {
    if (!std::isfinite(time) || time < 0) time = 0;
    const int flags = GST_SEEK_FLAG_FLUSH | (accurate ? GST_SEEK_FLAG_ACCURATE
                                                      : (GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST));
    GstEvent* event = gst_event_new_seek(rate, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET,
                                         gint64(time * GST_SECOND), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    if (seqnum) *seqnum = gst_event_get_seqnum(event);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        announceNext_ = true;
    }
    gst_element_send_event(pipeline_, event);
}

void AVPlayer::seek(double time, double toleranceBefore, double toleranceAfter, SeekCompletion completion) {
    if (!std::isfinite(time)) {
        if (completion) completion(false);
        return;
    }
    const bool accurate = std::isfinite(toleranceBefore) && std::isfinite(toleranceAfter);
    SeekCompletion previous;
    double rate = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            previous = std::move(completion);
            completion = nullptr;
        } else {
            previous = std::move(pendingSeek_);
            pendingSeek_ = nullptr;
            rate = playRate_;
            lastSeek_ = SeekRequest{time, toleranceBefore, toleranceAfter, accurate, rate};
            ended_ = false;
        }
    }
    if (previous) previous(false);
    if (!completion) return;
    // The seek event's number is taken before it is sent, so its own ASYNC_DONE is recognised even when it comes
    // before this call returns.
    const int flags = GST_SEEK_FLAG_FLUSH | (accurate ? GST_SEEK_FLAG_ACCURATE
                                                      : (GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST));
    GstEvent* event = gst_event_new_seek(rate, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET,
                                         gint64(std::max(0.0, time) * GST_SECOND), GST_SEEK_TYPE_NONE,
                                         GST_CLOCK_TIME_NONE);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingSeek_ = std::move(completion);
        pendingSeqnum_ = gst_event_get_seqnum(event);
        announceNext_ = true;
    }
    if (!gst_element_send_event(pipeline_, event)) completePendingSeek(false);
}

void AVPlayer::completePendingSeek(bool finished) {
    SeekCompletion done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = std::move(pendingSeek_);
        pendingSeek_ = nullptr;
    }
    if (done) done(finished);
}

std::optional<AVPlayer::SeekRequest> AVPlayer::lastSeekRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSeek_;
}

void AVPlayer::step(int frames) {
    if (frames == 0) return;
    // An accurate seek by whole frames from the picture on show (the position of a paused pipeline may lie past it).
    std::optional<double> shown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (picture_) shown = pictureTime_;
    }
    const double target = std::max(0.0, shown.value_or(currentTime()) + frames * frameDuration_);
    seek(target, 0, 0, [](bool) {});
}

}  // namespace platform
