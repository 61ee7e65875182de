#pragma once
// Colour wells and the two shared panels that pick colours and fonts. The shared colour panel sends its action to
// the well that is active (or to another target) when the user picks a colour; the shared font manager sends its
// action to its target when the user picks a font in the font panel. Both panels show through a presenter: Qt's
// colour and font dialogs in the product, nothing in tests (which pick through pickColor / pickFont as the user
// would). Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/Control.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

namespace platform {

class ColorPanel;

// A control showing one colour; a click makes it the colour panel's active well and brings the panel up.
class ColorWell : public Control {
public:
    explicit ColorWell(Rect frame = {});
    ~ColorWell() override;
    std::string className() const override { return "ColorWell"; }

    const Color& color() const { return color_; }
    void setColor(const Color& color);
    bool isActive() const { return active_; }
    // Becomes the panel's target (the previous well lets go) and orders the panel front with this colour.
    void activate(bool exclusive = true);
    void deactivate();
    // The panel's colour arrives: taken as a user change (value binding written back, action sent).
    void takeColorFrom(ColorPanel& panel);

    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void applyBoundValue(const std::string& binding, const std::any& value) override;
    std::any objectValueForBinding() const override;
    std::any valueForKey(const std::string& key) const override;

protected:
    void clicked() override;

private:
    Color color_ = Color::whiteColor();
    bool active_ = false;
};

class ColorPanel : public ActionObject {
public:
    // What shows the panel on screen.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void show(ColorPanel& panel) = 0;
        virtual void hide(ColorPanel& panel) = 0;
        // The colour or the alpha setting changed from the program side.
        virtual void update(ColorPanel& panel) = 0;
    };
    static void setPresenter(std::shared_ptr<Presenter> presenter);

    static std::shared_ptr<ColorPanel> shared();
    static bool sharedExists();
    std::string className() const override { return "ColorPanel"; }

    const Color& color() const { return color_; }
    void setColor(const Color& color);
    bool showsAlpha() const { return showsAlpha_; }
    void setShowsAlpha(bool on);
    std::shared_ptr<ActionObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<ActionObject>& target) { target_ = target; }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    bool isVisible() const { return visible_; }
    void orderFront(Object* sender = nullptr);
    void orderOut(Object* sender = nullptr);
    // The user picked a colour: stored, then the action goes to the target (the active well takes it).
    void pickColor(const Color& color);

    // The well that follows the panel (set by ColorWell::activate).
    std::shared_ptr<ColorWell> activeWell() const { return activeWell_.lock(); }
    void setActiveWell(const std::shared_ptr<ColorWell>& well) { activeWell_ = well; }

private:
    Color color_ = Color::whiteColor();
    bool showsAlpha_ = false;
    bool visible_ = false;
    std::weak_ptr<ActionObject> target_;
    std::string action_;
    std::weak_ptr<ColorWell> activeWell_;
};

class FontPanel : public ActionObject {
public:
    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void show(FontPanel& panel) = 0;
        virtual void hide(FontPanel& panel) = 0;
        virtual void update(FontPanel& panel) = 0;
    };
    static void setPresenter(std::shared_ptr<Presenter> presenter);

    // Made on first use; sharedExists tells whether it was (closing a window orders it out without making it).
    static std::shared_ptr<FontPanel> shared();
    static bool sharedExists();
    std::string className() const override { return "FontPanel"; }

    bool isVisible() const { return visible_; }
    void orderFront(Object* sender = nullptr);
    void orderOut(Object* sender = nullptr);
    // The font shown as selected (the font manager's).
    std::optional<Font> panelFont() const;
    // The user picked a font: it becomes the manager's selected font and the manager sends its action.
    void pickFont(const Font& font);

private:
    bool visible_ = false;
};

class FontManager : public ActionObject {
public:
    static std::shared_ptr<FontManager> shared();
    std::string className() const override { return "FontManager"; }

    std::shared_ptr<ActionObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<ActionObject>& target) { target_ = target; }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const std::optional<Font>& selectedFont() const { return selected_; }
    bool isMultiple() const { return multiple_; }
    void setSelectedFont(const Font& font, bool isMultiple);
    // The font the user's choice makes of the given one: the picked face at the picked size.
    Font convertFont(const Font& font) const;
    // Sends the action to the target with the manager as sender (false when nobody took it).
    bool sendAction();

private:
    std::weak_ptr<ActionObject> target_;
    std::string action_ = "changeFont:";
    std::optional<Font> selected_;
    bool multiple_ = false;
};

}  // namespace platform
