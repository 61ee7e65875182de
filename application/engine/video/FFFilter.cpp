#include "application/engine/video/FFFilter.h"

#include <cstdio>

#include "application/engine/playback/EngineLog.h"
#include "platform/coreimage/FilterGraphLibrary.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace tavren {

FFFilter::FFFilter() : bypass_(av_frame_alloc()) {}

FFFilter::~FFFilter() {
    cleanupFilterGraph();
    av_frame_free(&bypass_);
}

bool FFFilter::initFilterGraphWithFrame(const AVFrame* frame, AVRational timeBase) {
    if (!frame) return false;
    srcPixelFormat_ = frame->format;
    width_ = frame->width;
    height_ = frame->height;
    timeBase_ = timeBase;
    inited_ = true;
    return initFilterGraph();
}

void FFFilter::setDeinterlacer(int deinterlacer) {
    if (deinterlacer == deinterlacer_) return;
    deinterlacer_ = deinterlacer;
    updateFilter();
}

void FFFilter::updateFilter() {
    if (!inited_) return;
    cleanupFilterGraph();
    initFilterGraph();
}

void FFFilter::reset() {
    cleanupFilterGraph();
    if (hasBypass_) {
        av_frame_unref(bypass_);
        hasBypass_ = false;
    }
    if (inited_) initFilterGraph();
}

std::string FFFilter::sourceArguments() const {
    char args[512];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d", int(width_), int(height_),
                  srcPixelFormat_, timeBase_.num, timeBase_.den);
    return args;
}

bool FFFilter::initFilterGraph() {
    useFilter_ = isFilterNeeded();
    if (!useFilter_) return true;
    const platform::FilterGraphCalls& avf = platform::filterGraphCalls();
    if (!avf.usable()) {
        engineLog("Cannot create graph: " + avf.error);
        return false;
    }
    filterGraph_ = avf.graphAlloc();
    if (!filterGraph_) {
        engineLog("Cannot create graph");
        return false;
    }
    const std::string args = sourceArguments();
    bool ok = false;
    int parsed = -1;
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* inputs = nullptr;
    do {
        if (avf.createFilter(&buffersrcCtx_, avf.filterNamed("buffer"), "in", args.c_str(), nullptr,
                                         filterGraph_) < 0) {
            engineLog("Cannot create buffer source");
            break;
        }
        if (avf.createFilter(&buffersinkCtx_, avf.filterNamed("buffersink"), "out", nullptr, nullptr,
                                         filterGraph_) < 0) {
            engineLog("Cannot create buffer sink");
            break;
        }
        outputs = avf.inOutAlloc();
        inputs = avf.inOutAlloc();
        if (!outputs || !inputs) break;
        outputs->name = av_strdup("in");
        outputs->filter_ctx = buffersrcCtx_;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = buffersinkCtx_;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        parsed = avf.graphParse(filterGraph_, "yadif", &inputs, &outputs, nullptr);
        if (parsed >= 0 && avf.graphConfig(filterGraph_, nullptr) >= 0) {
            frame_ = av_frame_alloc();
            ok = frame_ != nullptr;
        } else if (parsed < 0) {
            engineLog("Cannot graph parse ptr");
        } else {
            engineLog("Cannot graph config");
        }
    } while (false);
    avf.inOutFree(&inputs);
    avf.inOutFree(&outputs);
    if (!ok) cleanupFilterGraph();
    return ok;
}

void FFFilter::cleanupFilterGraph() {
    if (filterGraph_) platform::filterGraphCalls().graphFree(&filterGraph_);  // a graph exists only once loaded
    buffersrcCtx_ = nullptr;
    buffersinkCtx_ = nullptr;
    if (frame_) av_frame_free(&frame_);
}

void FFFilter::addFrame(AVFrame* frame) {
    if (!frame) return;
    if (useFilter_) {
        if (filterGraph_ && buffersrcCtx_) {
            // Takes the references. A frame the graph refuses is released: the picture is lost, the stream goes on.
            if (platform::filterGraphCalls().addFrame(buffersrcCtx_, frame) < 0) av_frame_unref(frame);
        } else {
            av_frame_unref(frame);  // a graph that failed to build passes nothing until it is rebuilt
        }
        return;
    }
    if (hasBypass_) av_frame_unref(bypass_);
    av_frame_move_ref(bypass_, frame);
    hasBypass_ = true;
}

AVFrame* FFFilter::getFrame() {
    if (useFilter_) {
        if (!filterGraph_ || !buffersinkCtx_ || !frame_) return nullptr;
        av_frame_unref(frame_);
        if (platform::filterGraphCalls().getFrame(buffersinkCtx_, frame_) < 0) return nullptr;
        return frame_;
    }
    if (!hasBypass_) return nullptr;
    hasBypass_ = false;
    return bypass_;  // handed out once; the caller takes its references
}

}  // namespace tavren
