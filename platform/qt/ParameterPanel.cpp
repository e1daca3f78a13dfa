/*
 * Builds Qt widgets from a parameter web and keeps them in step with the node both ways. A user's
 * move fires the widget's change signal, which leads to Send and the roster; a value from the node
 * comes in through a watcher, is queued to the panel's thread and reaches ShowValue, which blocks
 * signals so that it is not sent back. The panel builds its controls first, because the initial
 * read and both watches depend on fControls. A relay shared with the watchers lets the destructor
 * cut them off under a lock.
 */
#include "qt/ParameterPanel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kit/ParameterWeb.h"
#include "kit/TimeSource.h"
#include "linux/ParameterText.h"
#include "qt/Probe.h"

namespace platform::qt {

namespace {

constexpr int kMaxDecimals = 6;
// Positions beyond this would make a slider that no hand can place.
constexpr int kMaxSteps = 100000;

// The decimals a step needs: 2 for 0.01, 1 for 0.2, 0 for 5.
int DecimalsOf(double step)
{
    double scaled = step;
    for (int decimals = 0; decimals < kMaxDecimals; decimals++) {
        // The tolerance absorbs float error: a step of 0.01 held as 0.00999999978 becomes
        // 0.999999978 after two multiplications, close enough to 1 to answer 2.
        if (std::fabs(scaled - std::round(scaled)) < 1e-5 * std::max(1.0, scaled))
            return decimals;
        scaled *= 10;
    }
    return kMaxDecimals;
}

QLabel* MakeLabel(const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setObjectName(label->text());
    return label;
}

}  // namespace

// The channel count is held to 1 to 16 because Send fills a buffer of 16 four-byte slots.
ParameterControl::ParameterControl(const media_node& node, const BParameter& parameter)
    : fNode(node), fID(parameter.ID()), fChannels(std::clamp(parameter.CountChannels(), 1, 16))
{
    setObjectName(QString::fromUtf8(parameter.Name()));
}

void ParameterControl::Send(const void* value)
{
    BMediaRoster* roster = BMediaRoster::Roster();
    if (roster == nullptr || !isEnabled())
        return;
    unsigned char values[16 * 4];
    // Every channel gets the same value: with 2 channels, 8 bytes go out.
    for (int32 channel = 0; channel < fChannels; channel++)
        std::memcpy(values + channel * 4, value, 4);
    roster->SetParameterValue(fNode, fID, BTimeSource::System()->Now(), values, fChannels * 4);
}

ContinuousControl::ContinuousControl(const media_node& node, const BContinuousParameter& parameter)
    : ParameterControl(node, parameter), fMinimum(parameter.MinValue()),
      fMaximum(parameter.MaxValue()), fUnit(QString::fromUtf8(parameter.Unit())),
      fSlider(new QSlider(Qt::Horizontal)), fValueLabel(new QLabel)
{
    double range = static_cast<double>(fMaximum) - fMinimum;
    fStep = parameter.ValueStep();
    // Written as !(range > 0) so that NaN is caught as well. A range of 0 gives 0 steps, which
    // disables the slider below.
    if (!(range > 0) || !std::isfinite(range))
        range = 0;
    // Without a usable step the range is cut into hundredths, so 0 to 1 moves by 0.01. The 1 for
    // an empty range keeps the divisions by fStep valid.
    if (!(fStep > 0) || !std::isfinite(fStep))
        fStep = range > 0 ? range / 100 : 1;
    // The 1e-4 rescues quotients that fall just short of a whole number: a range of 1 with a float
    // step of 0.1 gives 9.99999985, which floor alone would make 9 instead of 10. The limit is
    // applied as a double, before the cast, so a huge quotient cannot overflow the int.
    fSteps = static_cast<int>(std::min<double>(std::floor(range / fStep + 1e-4), kMaxSteps));
    fDecimals = DecimalsOf(fStep);

    fSlider->setObjectName(objectName());
    fSlider->setRange(0, fSteps);
    fSlider->setSingleStep(1);
    // With fewer than 10 steps the division gives 0, and a page step of 0 would not move the
    // slider.
    fSlider->setPageStep(std::max(1, fSteps / 10));
    fSlider->setEnabled(fSteps > 0);
    fValueLabel->setObjectName(objectName() + " value");
    fValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Wide enough for the widest value the slider makes (a bound with all the
    // step's decimals), so the row keeps its size as it moves.
    fValueLabel->setText(WithUnit(QString::number(fMinimum, 'f', fDecimals)));
    int width = fValueLabel->sizeHint().width();
    fValueLabel->setText(WithUnit(QString::number(fMaximum, 'f', fDecimals)));
    fValueLabel->setMinimumWidth(std::max(width, fValueLabel->sizeHint().width()));
    ShowText(ValueAt(0));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(MakeLabel(parameter.Name()));
    row->addWidget(fSlider, 1);
    row->addWidget(fValueLabel);

    // valueChanged fires for drags, keys and MoveTo alike, but not for ShowValue, which blocks it.
    // The label changes at once, without waiting for the node's broadcast.
    connect(fSlider, &QSlider::valueChanged, this, [this](int position) {
        float value = ValueAt(position);
        ShowText(value);
        Send(&value);
    });
}

float ContinuousControl::ValueAt(int position) const
{
    double value = fMinimum + position * fStep;
    double scale = std::pow(10.0, fDecimals);
    // Rounds away the error of a float step: position 7 at 0.01 from 0 comes to 0.0699999984, is
    // scaled to 6.99999984, rounds to 7 and gives 0.07.
    value = std::round(value * scale) / scale;
    // Rounding may step past a bound, hence the clamp. Its upper bound is never below fMinimum,
    // since std::clamp is undefined for reversed bounds.
    return static_cast<float>(
        std::clamp(value, static_cast<double>(fMinimum), std::max<double>(fMinimum, fMaximum)));
}

int ContinuousControl::PositionOf(float value) const
{
    // NaN would pass through the clamp below, and casting it to int is undefined.
    if (std::isnan(value))
        return 0;
    // Takes the nearest step: 0.074 with steps of 0.01 from 0 gives 7.4, so position 7. Clamping
    // before the cast brings infinities and values out of range to an end of the slider.
    double position = std::round((value - fMinimum) / fStep);
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(fSteps)));
}

void ContinuousControl::ShowValue(const void* value, size_t size)
{
    if (size < sizeof(float))
        return;
    float v;
    std::memcpy(&v, value, sizeof v);
    // The hand on the slider wins over values that it caused itself.
    if (!fSlider->isSliderDown()) {
        // Unblocked, setValue would fire valueChanged and send the node its own value back,
        // rounded to a step.
        QSignalBlocker quiet(fSlider);
        fSlider->setValue(PositionOf(v));
    }
    // Shows the node's value itself, not the one at the slider's position, so the two may differ
    // when the value lies between steps or the slider is held.
    ShowText(v);
    probe::Say("value %d %d", static_cast<int>(ID()), fSlider->value());
}

void ContinuousControl::MoveTo(int position)
{
    // Sending is left to the valueChanged connection, so moving to the position the slider already
    // has sends nothing.
    if (isEnabled())
        fSlider->setValue(position);
}

QString ContinuousControl::WithUnit(QString number) const
{
    if (!fUnit.isEmpty())
        number += QLatin1Char(' ') + fUnit;
    return number;
}

// The value as every program prints it, so that the label reads back as the
// value the node holds.
void ContinuousControl::ShowText(float value)
{
    fValueLabel->setText(WithUnit(QString::fromStdString(FormatNumber(value))));
}

DiscreteControl::DiscreteControl(const media_node& node, const BDiscreteParameter& parameter)
    : ParameterControl(node, parameter), fCombo(new QComboBox)
{
    fCombo->setObjectName(objectName());
    // Each item carries its value as user data, because index and value are separate numbers: with
    // items valued 10 and 20, picking the second gives index 1 and sends 20.
    for (int32 i = 0; i < parameter.CountItems(); i++)
        fCombo->addItem(QString::fromUtf8(parameter.ItemNameAt(i)), parameter.ItemValueAt(i));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(MakeLabel(parameter.Name()));
    row->addWidget(fCombo, 1);

    // Connected after the items are in: adding the first item to an empty drop-down selects it and
    // fires this signal, which would set the node to that item just by opening the panel.
    connect(fCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        int32 value = fCombo->itemData(index).toInt();
        Send(&value);
    });
}

void DiscreteControl::ShowValue(const void* value, size_t size)
{
    if (size < sizeof(int32))
        return;
    int32 v;
    std::memcpy(&v, value, sizeof v);
    // A value that no item has leaves the drop-down without a choice.
    QSignalBlocker quiet(fCombo);
    // findData answers the first match, so of two items with the same value the earlier is shown.
    fCombo->setCurrentIndex(fCombo->findData(v));
    probe::Say("value %d %d", static_cast<int>(ID()), fCombo->currentIndex());
}

void DiscreteControl::MoveTo(int position)
{
    if (isEnabled())
        fCombo->setCurrentIndex(position);
}

ParameterPanel::ParameterPanel(const BParameterWeb& web)
    : fNode(web.Node()), fRelay(std::make_shared<Relay>())
{
    setObjectName(QStringLiteral("parameter view"));
    auto* column = new QVBoxLayout(this);
    for (int32 i = 0; i < web.CountGroups(); i++) {
        const BParameterGroup* group = web.GroupAt(i);
        // Skipping a hidden group drops everything below it too, since MakeGroup is what descends
        // into it.
        if (!(group->Flags() & B_HIDDEN_PARAMETER))
            column->addWidget(MakeGroup(*group, 0));
    }
    column->addStretch(1);
    // Set before any watcher exists, so no lock is needed here.
    fRelay->panel = this;
    ShowCurrentValues();
    StartWatching();
    StartWatchingServer();
}

ParameterPanel::~ParameterPanel()
{
    {
        // Waits for a watcher that is just posting to this panel; later ones find null and post
        // nothing. Calls already queued go with the panel, as Qt drops a destroyed object's
        // pending events.
        std::lock_guard guard(fRelay->lock);
        fRelay->panel = nullptr;
    }
    BMediaRoster* roster = BMediaRoster::CurrentRoster();
    // A cookie of -1 means that watch never started.
    if (roster != nullptr && fCookie >= 0)
        roster->StopWatching(fCookie);
    if (roster != nullptr && fServerCookie >= 0)
        roster->StopWatchingServer(fServerCookie);
}

QWidget* ParameterPanel::MakeGroup(const BParameterGroup& group, int depth)
{
    auto* box = new QGroupBox(QString::fromUtf8(group.Name()));
    box->setObjectName(box->title());
    auto* column = new QVBoxLayout(box);
    for (int32 i = 0; i < group.CountParameters(); i++) {
        const BParameter* parameter = group.ParameterAt(i);
        if (!(parameter->Flags() & B_HIDDEN_PARAMETER))
            column->addWidget(MakeControl(*parameter));
    }
    // The top group's boxes stand side by side; deeper ones stack.
    QBoxLayout* boxes = column;
    // Only a top group with subgroups gets the row, placed under its own parameters.
    if (depth == 0 && group.CountGroups() > 0) {
        boxes = new QHBoxLayout;
        column->addLayout(boxes);
    }
    for (int32 i = 0; i < group.CountGroups(); i++) {
        const BParameterGroup* child = group.GroupAt(i);
        if (!(child->Flags() & B_HIDDEN_PARAMETER))
            boxes->addWidget(MakeGroup(*child, depth + 1), 0, Qt::AlignTop);
    }
    return box;
}

QWidget* ParameterPanel::MakeControl(const BParameter& parameter)
{
    ParameterControl* control = nullptr;
    switch (parameter.Type()) {
    case BParameter::B_CONTINUOUS_PARAMETER:
        control = new ContinuousControl(fNode, static_cast<const BContinuousParameter&>(parameter));
        break;
    case BParameter::B_DISCRETE_PARAMETER:
        control = new DiscreteControl(fNode, static_cast<const BDiscreteParameter&>(parameter));
        break;
    // A null parameter has no value to show or set, so it becomes a bare label and stays out of
    // fControls.
    case BParameter::B_NULL_PARAMETER:
        return MakeLabel(parameter.Name());
    }
    fControls.push_back(control);
    return control;
}

void ParameterPanel::ShowCurrentValues()
{
    BMediaRoster* roster = BMediaRoster::Roster();
    if (roster == nullptr)
        return;
    for (ParameterControl* control : fControls) {
        unsigned char value[64];
        size_t size = sizeof value;
        bigtime_t when = 0;
        // size passes the buffer's capacity in, and the min keeps ShowValue within the buffer
        // whatever comes back. Where the read fails, the control keeps its initial position.
        if (roster->GetParameterValue(fNode, control->ID(), &when, value, &size) == B_OK)
            control->ShowValue(value, std::min(size, sizeof value));
    }
}

void ParameterPanel::StartWatching()
{
    BMediaRoster* roster = BMediaRoster::Roster();
    if (roster == nullptr || fControls.empty())
        return;
    std::shared_ptr<Relay> relay = fRelay;
    // The lambda holds its own reference to the relay, so the lock is still there if a call comes
    // after the panel has gone. The lock is held while posting, so the panel cannot be destroyed
    // between the check and the post. The change is copied into the queued call.
    auto watcher = [relay](const parameter_change& change) {
        std::lock_guard guard(relay->lock);
        if (ParameterPanel* panel = relay->panel)
            QMetaObject::invokeMethod(
                panel, [panel, change] { panel->Apply(change); }, Qt::QueuedConnection);
    };
    if (roster->StartWatching(fNode, watcher, &fCookie) != B_OK)
        fCookie = -1;
}

void ParameterPanel::StartWatchingServer()
{
    BMediaRoster* roster = BMediaRoster::Roster();
    if (roster == nullptr || fControls.empty())
        return;
    std::shared_ptr<Relay> relay = fRelay;
    auto watcher = [relay](const char* why) {
        // Copied into a QString first, because the queued call runs after this one has returned,
        // when why may no longer be valid.
        QString text = QString::fromUtf8(why);
        std::lock_guard guard(relay->lock);
        if (ParameterPanel* panel = relay->panel)
            QMetaObject::invokeMethod(
                panel, [panel, text] { panel->ServerGone(text); }, Qt::QueuedConnection);
    };
    if (roster->StartWatchingServer(watcher, &fServerCookie) != B_OK)
        fServerCookie = -1;
}

void ParameterPanel::ServerGone(const QString& why)
{
    // A second notice would add the suffix to the title again.
    if (fServerGone)
        return;
    fServerGone = true;
    // Disabling also silences the controls: Send and MoveTo both check isEnabled.
    for (ParameterControl* control : fControls)
        control->setEnabled(false);
    // window() is the top-level widget around the panel, or the panel itself if it has no parent.
    QWidget* top = window();
    top->setWindowTitle(top->windowTitle() + QString::fromUtf8(kServerGoneTitle));
    std::fprintf(
        stderr,
        "media theme: the media server has gone (%s); the controls of node %d change nothing "
        "now\n",
        why.toUtf8().constData(), static_cast<int>(fNode.node));
    probe::Say("server-gone");
}

void ParameterPanel::Apply(const parameter_change& change)
{
    if (change.node != fNode.node)
        return;
    // A parameter without a control, such as a hidden one, matches nothing here and its change is
    // ignored.
    for (ParameterControl* control : fControls)
        if (control->ID() == change.parameter)
            control->ShowValue(change.value, std::min<size_t>(change.size, sizeof change.value));
}

}  // namespace platform::qt
