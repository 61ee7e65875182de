#pragma once
// The deinterlacing filter of one video stream: decoded frames go in, frames come out, through an FFmpeg filter
// graph (buffer → yadif → buffersink) when deinterlacing is on, untouched otherwise. The first frame fixes the
// source's size, format and time base; changing the deinterlacer, or a reset (after a seek), rebuilds the graph.
// Not thread-safe: one video-output unit uses it on its stream's decoder queue.
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

namespace tavren {

class FFFilter {
public:
    FFFilter();
    ~FFFilter();
    FFFilter(const FFFilter&) = delete;
    FFFilter& operator=(const FFFilter&) = delete;

    // Stores the frame's format and size and the time base, then builds the graph. False when the graph could not
    // be built (the filter then passes nothing until it is rebuilt).
    bool initFilterGraphWithFrame(const AVFrame* frame, AVRational timeBase);
    int deinterlacer() const { return deinterlacer_; }
    // 0: none, any other value: yadif. A different value rebuilds the graph once the source is known.
    void setDeinterlacer(int deinterlacer);
    int pixelFormat() const { return pixelFormat_; }
    void setPixelFormat(int format) { pixelFormat_ = format; }
    bool isFilterNeeded() const { return deinterlacer_ != 0; }
    bool usesFilter() const { return useFilter_; }
    bool hasGraph() const { return filterGraph_ != nullptr; }

    void updateFilter();
    // Rebuilds the graph, forgetting the frames yadif keeps.
    void reset();

    // Takes the frame's references (the caller's frame is left empty).
    void addFrame(AVFrame* frame);
    // The next filtered frame, owned by the filter and valid until the next call; none when nothing is ready.
    AVFrame* getFrame();

    // The text given to the source filter (tests).
    std::string sourceArguments() const;

private:
    bool initFilterGraph();
    void cleanupFilterGraph();

    double width_ = 0, height_ = 0;
    int srcPixelFormat_ = -1;
    AVRational timeBase_{0, 1};
    AVFrame* frame_ = nullptr;
    AVFrame* bypass_ = nullptr;
    bool hasBypass_ = false;
    AVFilterGraph* filterGraph_ = nullptr;
    AVFilterContext* buffersrcCtx_ = nullptr;
    AVFilterContext* buffersinkCtx_ = nullptr;
    bool inited_ = false;
    bool useFilter_ = false;
    int pixelFormat_ = -1;
    int deinterlacer_ = 0;
};

}  // namespace tavren
