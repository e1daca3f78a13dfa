#pragma once
// The default media theme's controls for one parameter web. Each control
// sets its value on the node through the media roster as the user moves it,
// and follows the values the node broadcasts.

#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

#include "kit/MediaRoster.h"

class BContinuousParameter;
class BDiscreteParameter;
class BParameter;
class BParameterGroup;
class BParameterWeb;
class QBoxLayout;
class QComboBox;
class QLabel;
class QSlider;

namespace platform::qt {

// One parameter's control.
class ParameterControl : public QWidget {
public:
    ParameterControl(const media_node& node, const BParameter& parameter);
    int32 ID() const { return fID; }
    // Shows a value of the node's, `size` bytes; tells the node nothing.
    virtual void ShowValue(const void* value, size_t size) = 0;
    // Moves the control to slider position or item index `position`, as a
    // hand would: the control tells the node. A disabled control stays.
    virtual void MoveTo(int position) = 0;

protected:
    // Asks the node to take the 4-byte `value` for each channel, now; a
    // disabled control asks nothing.
    void Send(const void* value);

private:
    media_node fNode;
    int32 fID;
    int32 fChannels;
};

// A labelled slider with the value and unit beside it. The range maps onto
// whole slider positions, one a step.
class ContinuousControl : public ParameterControl {
public:
    ContinuousControl(const media_node& node, const BContinuousParameter& parameter);
    void ShowValue(const void* value, size_t size) override;
    void MoveTo(int position) override;

    // The value at slider position `position`, rounded to the step's
    // decimals so that 0.01 steps give the floats nearest to 0.01, 0.02...
    float ValueAt(int position) const;
    int PositionOf(float value) const;

private:
    void ShowText(float value);
    // `number` and the unit, if there is one: "50 %".
    QString WithUnit(QString number) const;

    float fMinimum;
    float fMaximum;
    double fStep;
    int fSteps;
    int fDecimals;
    QString fUnit;
    QSlider* fSlider;
    QLabel* fValueLabel;
};

// A drop-down of the parameter's items.
class DiscreteControl : public ParameterControl {
public:
    DiscreteControl(const media_node& node, const BDiscreteParameter& parameter);
    void ShowValue(const void* value, size_t size) override;
    void MoveTo(int position) override;

private:
    QComboBox* fCombo;
};

class ParameterPanel : public QWidget {
public:
    // Copies what it shows of `web`, asks the node for the current values and
    // starts watching its broadcasts.
    explicit ParameterPanel(const BParameterWeb& web);
    // Stops watching; a broadcast on its way is dropped.
    ~ParameterPanel() override;

    // A broadcast, on the application's thread.
    void Apply(const parameter_change& change);
    // The media server went: on the application's thread, disables every
    // control, says so in the window's title and with one line on standard
    // error.
    void ServerGone(const QString& why);

    // What the title of a window whose panel lost its server ends with.
    static constexpr const char* kServerGoneTitle = " (no media server)";

private:
    // Broadcasts and the server's end arrive on a roster thread: this hands
    // them to the application's thread while the panel exists.
    struct Relay {
        std::mutex lock;
        ParameterPanel* panel = nullptr;
    };

    QWidget* MakeGroup(const BParameterGroup& group, int depth);
    QWidget* MakeControl(const BParameter& parameter);
    void ShowCurrentValues();
    void StartWatching();
    void StartWatchingServer();

    media_node fNode;
    std::vector<ParameterControl*> fControls;  // children of this widget
    std::shared_ptr<Relay> fRelay;
    int32 fCookie = -1;
    int32 fServerCookie = -1;
    bool fServerGone = false;
};

}  // namespace platform::qt
