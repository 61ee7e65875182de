#pragma once
// The few layout constraints the player uses: a view's width or height, or an edge or centre of a view pinned to the
// same kind of attribute of another view (usually its superview), each with a constant and an active flag. There is
// no general solver: active constraints are applied one after another, in the order they were added, when the views
// lay out.
#include <memory>
#include <string>

#include "platform/appkit/ActionObject.h"

namespace platform {

class View;

class LayoutConstraint : public ActionObject {
public:
    enum class Attribute { notAnAttribute = 0, left = 1, right, top, bottom, leading, trailing, width, height, centerX, centerY };
    enum class Relation { lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 };

    LayoutConstraint(const std::shared_ptr<View>& firstItem, Attribute firstAttribute, Relation relation,
                     const std::shared_ptr<View>& secondItem, Attribute secondAttribute, double multiplier,
                     double constant);
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& firstItem, Attribute firstAttribute,
                                                  const std::shared_ptr<View>& secondItem, Attribute secondAttribute,
                                                  double constant = 0, double multiplier = 1);
    // A width or height that is a plain constant.
    static std::shared_ptr<LayoutConstraint> makeConstant(const std::shared_ptr<View>& item, Attribute attribute,
                                                          double constant);
    std::string className() const override { return "LayoutConstraint"; }

    std::shared_ptr<View> firstItem() const { return firstItem_.lock(); }
    std::shared_ptr<View> secondItem() const { return secondItem_.lock(); }
    Attribute firstAttribute() const { return firstAttribute_; }
    Attribute secondAttribute() const { return secondAttribute_; }
    Relation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    void setConstant(double constant);
    bool isActive() const { return active_; }
    void setActive(bool active);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    float priority() const { return priority_; }
    void setPriority(float priority) { priority_ = priority; }

    // Animates the constant inside an animation group (see Animation.h).
    class Animator {
    public:
        explicit Animator(std::weak_ptr<LayoutConstraint> c) : constraint_(std::move(c)) {}
        void setConstant(double constant);

    private:
        std::weak_ptr<LayoutConstraint> constraint_;
    };
    Animator animator() { return Animator(weakAs<LayoutConstraint>()); }

private:
    void invalidateLayout();
    std::weak_ptr<View> firstItem_;
    Attribute firstAttribute_;
    Relation relation_;
    std::weak_ptr<View> secondItem_;
    Attribute secondAttribute_;
    double multiplier_;
    double constant_;
    bool active_ = true;
    std::string identifier_;
    float priority_ = 1000;
};

using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

}  // namespace platform
