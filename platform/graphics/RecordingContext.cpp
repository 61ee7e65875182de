#include "platform/graphics/RecordingContext.h"

#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/NumberText.h"

#include <cstdio>

namespace platform {

namespace {
const char* kindName(RecordingContext::OpKind k) {
    switch (k) {
    case RecordingContext::OpKind::save: return "save";
    case RecordingContext::OpKind::restore: return "restore";
    case RecordingContext::OpKind::state: return "state";
    case RecordingContext::OpKind::clip: return "clip";
    case RecordingContext::OpKind::fillPath: return "fillPath";
    case RecordingContext::OpKind::strokePath: return "strokePath";
    case RecordingContext::OpKind::clearRect: return "clearRect";
    case RecordingContext::OpKind::gradient: return "gradient";
    case RecordingContext::OpKind::drawImage: return "drawImage";
    case RecordingContext::OpKind::drawGlyphs: return "drawGlyphs";
    case RecordingContext::OpKind::beginLayer: return "beginLayer";
    case RecordingContext::OpKind::endLayer: return "endLayer";
    }
    return "?";
}
}  // namespace

std::string RecordingContext::Op::text() const { return toUtf8(glyphs.text); }

RecordingContext::Op& RecordingContext::push(OpKind kind) {
    static const Font placeholder = Font::systemFont(1);
    ops_.push_back(Op{kind, state(), {}, {}, FillRule::winding, {}, {}, 1, {}, GlyphRun{placeholder, {}, {}, {}}, {}, {}, {}, {}});
    return ops_.back();
}

void RecordingContext::doFillPath(const Path& p, FillRule rule) {
    auto& op = push(OpKind::fillPath);
    op.path = p;
    op.rule = rule;
}
void RecordingContext::doStrokePath(const Path& p) { push(OpKind::strokePath).path = p; }
void RecordingContext::doClearRect(const Rect& r) { push(OpKind::clearRect).rect = r; }
void RecordingContext::doClip(const Path& p, FillRule rule) {
    auto& op = push(OpKind::clip);
    op.path = p;
    op.rule = rule;
}
void RecordingContext::doGradient(const Gradient& g, Point s, Point e, const std::optional<Rect>& within) {
    auto& op = push(OpKind::gradient);
    op.gradient = g;
    op.start = s;
    op.end = e;
    if (within) op.rect = *within;
}
void RecordingContext::doDrawBitmap(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) {
    auto& op = push(OpKind::drawImage);
    op.image = image;
    op.rect = rect;
    op.opacity = opacity;
    op.tint = tint;
}
void RecordingContext::doDrawGlyphs(const GlyphRun& run, Point origin) {
    auto& op = push(OpKind::drawGlyphs);
    op.glyphs = run;
    op.origin = origin;
    op.rect = run.typographicBounds().offsetBy(origin.x, origin.y);
}
void RecordingContext::doBeginLayer(const std::optional<Rect>& bounds) {
    auto& op = push(OpKind::beginLayer);
    if (bounds) op.rect = *bounds;
}
void RecordingContext::doEndLayer(const State& atBegin) {
    auto& op = push(OpKind::endLayer);
    op.state = atBegin;
}
void RecordingContext::didSave() { push(OpKind::save); }
void RecordingContext::didRestore() { push(OpKind::restore); }
void RecordingContext::didChangeState(const char* what) { push(OpKind::state).what = what; }

std::vector<RecordingContext::Op> RecordingContext::opsOf(OpKind kind) const {
    std::vector<Op> out;
    for (const auto& op : ops_)
        if (op.kind == kind) out.push_back(op);
    return out;
}

std::vector<std::string> RecordingContext::texts() const {
    std::vector<std::string> out;
    for (const auto& op : ops_)
        if (op.kind == OpKind::drawGlyphs) out.push_back(op.text());
    return out;
}

std::string RecordingContext::dump() const {
    std::string out;
    char buffer[256];
    for (const auto& op : ops_) {
        out += kindName(op.kind);
        if (!op.what.empty()) out += " " + op.what;
        if (op.kind == OpKind::drawGlyphs) {
            platform::cSnprintf(buffer, sizeof buffer, " \"%s\" at (%.2f, %.2f) %s", op.text().c_str(), op.origin.x, op.origin.y,
                          op.glyphs.font.description().c_str());
            out += buffer;
            if (op.state.shadow) out += " shadowed";
        }
        if (op.kind == OpKind::endLayer && op.state.shadow) out += " shadowed";
        if (op.kind == OpKind::fillPath || op.kind == OpKind::strokePath || op.kind == OpKind::clip) {
            Rect b = op.path.boundingBox();
            platform::cSnprintf(buffer, sizeof buffer, " box (%.2f, %.2f, %.2f, %.2f) %s", b.x(), b.y(), b.width(), b.height(),
                          (op.kind == OpKind::strokePath ? op.state.strokeColor : op.state.fillColor).description().c_str());
            out += buffer;
        }
        out += "\n";
    }
    return out;
}

}  // namespace platform
