/*
 * The bar's percent() turns whatever range the job sets into a rounded share from 0 to 100.
 * StepProgressBarAccessible hands that share to a screen reader both as its value text and through
 * the value interface, with a fixed range of 0 to 100. stepBarInterface is the factory Qt asks for
 * each accessible object; it answers only for this class and leaves every other class to Qt's
 * defaults. installStepBarAccessibility registers that factory once per process.
 */
#include "step_progress_bar.h"

#include "frontend/window_texts.h"

#include <QAccessible>

namespace quarvo {
namespace {

QAccessibleInterface* stepBarInterface(const QString& className, QObject* object)
{
    // Qt calls the factory for every class it builds an interface for; null hands the object back
    // to Qt's own factories.
    if (className != QLatin1String(StepProgressBar::staticMetaObject.className()))
        return nullptr;
    auto* bar = qobject_cast<StepProgressBar*>(object);
    return bar ? new StepProgressBarAccessible(bar) : nullptr;
}

} // namespace

StepProgressBar::StepProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setAccessibleName(QString::fromUtf8(windowtext::PROGRESS_NAME));
    // Read out as a percentage, should its text ever be shown.
    setFormat(QStringLiteral("%p%"));
}

int StepProgressBar::percent() const
{
    // Worked in 64 bits so that a range spanning most of int cannot overflow the subtraction.
    const qint64 span = qint64(maximum()) - minimum();
    if (span <= 0)
        return 0;
    // A value below the minimum counts as 0 and one above the maximum as the whole span.
    const qint64 done = qBound<qint64>(0, qint64(value()) - minimum(), span);
    // Rounded to the nearest percent: a range of 0 to 3 at value 2 gives (200 + 1) / 3 = 67.
    return static_cast<int>((done * 100 + span / 2) / span);
}

StepProgressBarAccessible::StepProgressBarAccessible(StepProgressBar* bar)
    : QAccessibleWidget(bar, QAccessible::ProgressBar)
{
}

const StepProgressBar* StepProgressBarAccessible::bar() const
{
    return static_cast<const StepProgressBar*>(object());
}

void* StepProgressBarAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString StepProgressBarAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return QString::number(bar()->percent()) + QLatin1Char('%');
    return QAccessibleWidget::text(kind);
}

QVariant StepProgressBarAccessible::currentValue() const { return bar()->percent(); }

// The bar shows the job's progress; nothing else may set it.
void StepProgressBarAccessible::setCurrentValue(const QVariant&) {}

QVariant StepProgressBarAccessible::maximumValue() const { return 100; }

QVariant StepProgressBarAccessible::minimumValue() const { return 0; }

QVariant StepProgressBarAccessible::minimumStepSize() const { return 1; }

void installStepBarAccessibility()
{
    // Qt keeps its factories for the process; a second install would only ask twice.
    static const bool installed = [] {
        QAccessible::installFactory(stepBarInterface);
        return true;
    }();
    static_cast<void>(installed);
}

} // namespace quarvo
