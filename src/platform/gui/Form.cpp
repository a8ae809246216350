// The form's parts that are the same on every platform: its events and the
// order of its controls.
#include "platform/gui/Form.h"

#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"

#include <algorithm>

std::vector<TControl*> TForm::ControlsInTabOrder() const
{
    std::vector<TControl*> order;
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* control = dynamic_cast<TControl*>(Components(i));
        if (control && control->TabOrder() >= 0)
            order.push_back(control);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    return order;
}

void TForm::ClosedByUser()
{
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

void TForm::DoCreate()
{
    if (OnCreate)
        OnCreate(this);
}

void TForm::DoDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    if (OnDestroy)
        OnDestroy(this);
}

void TForm::Activated()
{
    // The handler may block the thread (the program waits for its caller):
    // the window is drawn first, or it would stay blank meanwhile.
    if (!painted_) {
        activationPending_ = true;
        return;
    }
    ++activations_;
    if (OnActivate)
        Application->Guarded([this] { OnActivate(this); });
}
