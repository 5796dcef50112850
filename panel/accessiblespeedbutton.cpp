/*
 * Gives Qt an accessibility interface for speed buttons through a factory that Qt calls with a
 * class name and an object. The interface stores no state of its own: name, pressed state and
 * actions are read from the live button at each query. An action request goes back to the button
 * through the event loop.
 */
#include "accessiblespeedbutton.h"

#include "tspeedbutton.h"

#include <QAccessibleWidget>

namespace {

class AccessibleSpeedButton : public QAccessibleWidget {
public:
    explicit AccessibleSpeedButton(TSpeedButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    TSpeedButton *button() const { return static_cast<TSpeedButton *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList {pressAction()} : QStringList {};
    }
    void doAction(const QString &name) override
    {
        // Queued: a handler may show a modal window, and the caller (a
        // request from the accessibility bus) must not wait for it.
        if (name == pressAction() && button()->isEnabled())
            QMetaObject::invokeMethod(button(), &TSpeedButton::pressAndRelease, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// Null leaves the object to Qt's other factories. The widget check also turns away a null object
// before the cast.
QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TSpeedButton") && object && object->isWidgetType())
        return new AccessibleSpeedButton(static_cast<TSpeedButton *>(object));
    return nullptr;
}

} // namespace

void InstallSpeedButtonAccessibility()
{
    // A function static is initialised once, so later calls add no second factory; the comma gives
    // the void call a value to store.
    static const bool installed = (QAccessible::installFactory(accessibleFactory), true);
    (void)installed;
}
