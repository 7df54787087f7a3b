// The dialog's progress bar, as a screen reader gets it: named for what it measures (the current
// step) and valued as a percentage of it, whatever the widget counts in (pages, erase records).
// Qt asks the factory installed by installStepBarAccessibility for every bar of this class.
#pragma once

#include <QAccessibleWidget>
#include <QProgressBar>

namespace quarvo {

class StepProgressBar final : public QProgressBar {
    Q_OBJECT
public:
    explicit StepProgressBar(QWidget* parent = nullptr);
    // The share of the step done, 0 to 100 (0 for a bar with no range).
    int percent() const;
};

class StepProgressBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StepProgressBarAccessible(StepProgressBar* bar);
    void* interface_cast(QAccessible::InterfaceType type) override;
    // The value as it is read out: "42%".
    QString text(QAccessible::Text kind) const override;
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    const StepProgressBar* bar() const;
};

// Has Qt build StepProgressBarAccessible for every StepProgressBar; once per process is enough,
// later calls do nothing. Call on the window's thread before the first bar is shown.
void installStepBarAccessibility();

} // namespace quarvo
