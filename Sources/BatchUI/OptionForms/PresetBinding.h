#pragma once
#include <QObject>
#include <utility>

namespace tessary::ui {

// The signal half of a binding: moc needs a class without template parameters.
class BindingSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    // After every change of the value, whoever made it.
    void changed();
};

// A two-way binding to one value that several views share (a preset, the
// naming pattern): views read it, write it through set() or edit(), and
// refresh on changed(). The owner (the view model, a test) keeps the value;
// panes keep nothing of their own. GUI thread only.
template <class Value>
class ValueBinding : public BindingSignals {
public:
    explicit ValueBinding(Value initial = Value{}, QObject* parent = nullptr)
        : BindingSignals(parent), value_(std::move(initial)) {}

    const Value& value() const { return value_; }

    void set(Value value) {
        value_ = std::move(value);
        Q_EMIT changed();
    }

    // Changes the value in place, as a setter with side effects needs
    // (a portal that also sets the web size), then tells the views.
    template <class Edit>
    void edit(Edit&& change) {
        std::forward<Edit>(change)(value_);
        Q_EMIT changed();
    }

private:
    Value value_;
};

} // namespace tessary::ui
