// The controls' parts that are the same on every platform: the progress
// bar's arithmetic and a button's click from code. The native control is the
// twin's.
#include "platform/gui/Controls.h"

#include <algorithm>

void TButton::Click()
{
    if (Enabled() && OnClick)
        OnClick(this);
}

void TProgressBar::SetMin(int Value)
{
    min_ = Value;
    max_ = std::max(max_, min_);
    position_ = std::clamp(position_, min_, max_);
    Sync();
}

void TProgressBar::SetMax(int Value)
{
    max_ = Value;
    min_ = std::min(min_, max_);
    position_ = std::clamp(position_, min_, max_);
    Sync();
}

void TProgressBar::SetPosition(int Value)
{
    position_ = std::clamp(Value, min_, max_);
    Sync();
}

void TProgressBar::StepIt()
{
    // Formed wide, so that a step beyond the int range stops at Min or Max.
    const long long next = static_cast<long long>(position_) + step_;
    SetPosition(static_cast<int>(std::clamp<long long>(next, min_, max_)));
}
