#pragma once
// A pop-up button over a bound value: titled entries, each standing for a value; the entry whose value equals the
// binding's is shown, and choosing an entry writes its value through the binding. The page that owns the value
// calls update after every change of its state: the entries are rebuilt from the latest list (tags are their
// indexes), and the coordinator, the button's target, always acts on the latest list and binding.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Controls.h"

namespace tavren {

template <typename Value>
struct PreferencePopUpButtonItem {
    std::string title;
    Value value;
};

template <typename Value>
struct PreferencePopUpButton {
    using Item = PreferencePopUpButtonItem<Value>;
    // A two-way binding to a value the page owns.
    struct Binding {
        std::function<Value()> get;
        std::function<void(const Value&)> set;
    };
    Binding selection;
    std::vector<Item> items;

    // The button's target: holds the adapter last applied to the view.
    class Coordinator : public platform::ActionObject {
    public:
        explicit Coordinator(PreferencePopUpButton parent) : parent(std::move(parent)) {
            addAction("select:", [this](platform::Object* sender) {
                if (auto* button = dynamic_cast<platform::PopUpButton*>(sender)) select(*button);
            });
        }
        std::string className() const override { return "PreferencePopUpButton.Coordinator"; }
        PreferencePopUpButton parent;
        // The chosen entry's value goes through the binding; no entry chosen changes nothing.
        void select(platform::PopUpButton& button) {
            const long index = button.indexOfSelectedItem();
            if (index < 0 || index >= static_cast<long>(parent.items.size())) return;
            parent.selection.set(parent.items[static_cast<size_t>(index)].value);
        }
    };

    std::shared_ptr<Coordinator> makeCoordinator() const { return std::make_shared<Coordinator>(*this); }

    std::shared_ptr<platform::PopUpButton> makeView(const std::shared_ptr<Coordinator>& coordinator) const {
        auto button = std::make_shared<platform::PopUpButton>(platform::Rect{}, false);
        button->setTarget(coordinator);
        button->setAction("select:");
        configure(*button);
        return button;
    }

    void updateView(platform::PopUpButton& button, Coordinator& coordinator) const {
        coordinator.parent = *this;
        configure(button);
        button.removeAllItems();
        for (size_t i = 0; i < items.size(); ++i) {
            button.addItem(items[i].title);
            button.itemAt(static_cast<long>(i))->setTag(static_cast<long>(i));
        }
        if (!selection.get) return;
        const Value current = selection.get();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].value == current) {
                button.selectItemAt(static_cast<long>(i));
                return;
            }
    }

private:
    static void configure(platform::PopUpButton& button) {
        button.setControlSize(platform::ControlSize::regular);
        if (const auto& cell = button.cell()) {
            cell->setAlignment(platform::TextAlignment::left);
            cell->setLineBreakMode(platform::LineBreakMode::byTruncatingTail);
        }
    }
};

// Keeps one adapter's button and coordinator for as long as its page shows it.
template <typename Value>
class PreferencePopUpHost {
public:
    explicit PreferencePopUpHost(const PreferencePopUpButton<Value>& first)
        : coordinator_(first.makeCoordinator()), button_(first.makeView(coordinator_)) {
        first.updateView(*button_, *coordinator_);
    }
    void update(const PreferencePopUpButton<Value>& adapter) { adapter.updateView(*button_, *coordinator_); }
    const std::shared_ptr<platform::PopUpButton>& button() const { return button_; }
    const std::shared_ptr<typename PreferencePopUpButton<Value>::Coordinator>& coordinator() const { return coordinator_; }

private:
    std::shared_ptr<typename PreferencePopUpButton<Value>::Coordinator> coordinator_;
    std::shared_ptr<platform::PopUpButton> button_;
};

}  // namespace tavren
