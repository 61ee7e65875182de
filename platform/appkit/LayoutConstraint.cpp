#include "platform/appkit/LayoutConstraint.h"

#include <cmath>

#include "platform/appkit/View.h"

namespace platform {

LayoutConstraint::LayoutConstraint(const std::shared_ptr<View>& firstItem, Attribute firstAttribute, Relation relation,
                                   const std::shared_ptr<View>& secondItem, Attribute secondAttribute,
                                   double multiplier, double constant)
    : firstItem_(firstItem),
      firstAttribute_(firstAttribute),
      relation_(relation),
      secondItem_(secondItem),
      secondAttribute_(secondAttribute),
      multiplier_(multiplier),
      constant_(constant) {}

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& firstItem,
                                                         Attribute firstAttribute,
                                                         const std::shared_ptr<View>& secondItem,
                                                         Attribute secondAttribute, double constant,
                                                         double multiplier) {
    return std::make_shared<LayoutConstraint>(firstItem, firstAttribute, Relation::equal, secondItem, secondAttribute,
                                              multiplier, constant);
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::makeConstant(const std::shared_ptr<View>& item, Attribute attribute,
                                                                 double constant) {
    return std::make_shared<LayoutConstraint>(item, attribute, Relation::equal, nullptr, Attribute::notAnAttribute, 1,
                                              constant);
}

void LayoutConstraint::setConstant(double constant) {
    if (std::isnan(constant) || constant == constant_) return;
    constant_ = constant;
    invalidateLayout();
}

void LayoutConstraint::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    invalidateLayout();
}

void LayoutConstraint::invalidateLayout() {
    // Applied at once by the views that hold the constraint (a view holds the constraints that name it or its
    // subviews; either the first item itself or its superview).
    auto first = firstItem();
    if (!first) return;
    // Every holder that constrains the same view applies again, the view's own first, so that a new width keeps
    // the edges its superview pins.
    for (auto v = first; v; v = v->superview()) {
        bool names = false;
        for (auto& c : v->constraints())
            if (c->firstItem() == first) names = true;
        if (names) v->applyConstraints();
    }
}

}  // namespace platform
