#pragma once
// A top-level window: its frame, size and place, its events, and its
// controls.

#include "platform/system/Components.h"

#include <memory>
#include <string>
#include <vector>

class TControl;

namespace platform_detail {
// The native top-level window behind a form (a Qt widget, a Win32 window),
// defined by each platform twin.
class FormWindow;
struct NativeAccess;
} // namespace platform_detail

// A top-level window of fixed size. Its outer height counts a caption and
// borders of CaptionAndBorders pixels above its client height.
class TForm : public TComponent {
public:
    static constexpr int CaptionAndBorders = 27;
    // How long the first activation waits for the window to be drawn.
    static constexpr int FirstPaintWait = 2000;

    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string& Value);
    int Height() const;
    void SetHeight(int Value);
    void SetClientWidth(int Value);
    int ClientHeight() const;
    void SetFont(const std::string& Family, int PixelSize);
    // Single fixed border, system menu and minimise, no maximise.
    void SetFixedSingleBorder();

    void Show();
    bool Showing() const;
    // Closes the window; closing the main form ends the message loop.
    void Close();

    TControl* ActiveControl() const { return activeControl_; }
    void SetActiveControl(TControl* Control);

    // Raised after the form and its controls exist and have their settings.
    TNotifyEvent OnCreate;
    // Raised each time the window becomes active, and at the latest once it
    // has first been shown.
    TNotifyEvent OnActivate;
    // Raised when the form is destroyed, before its controls are.
    TNotifyEvent OnDestroy;

    template <class T>
    T* CreateControl()
    {
        return CreateOwned<T>(this);
    }

    // Called by the application object.
    void DoCreate();
    void DoDestroy();
    // Asks for an activation event once messages are next processed, unless a
    // real one comes first.
    void RequestActivation();

private:
    friend class platform_detail::FormWindow;
    friend struct platform_detail::NativeAccess;
    void Activated();
    void ClosedByUser();
    // The window has been drawn on the screen for the first time (or is
    // taken as drawn when the desktop never shows it).
    void FirstPainted();
    void Centre();
    // The controls that take part in the tab order, in that order.
    std::vector<TControl*> ControlsInTabOrder() const;

    std::unique_ptr<platform_detail::FormWindow> window_;
    TControl* activeControl_ = nullptr;
    bool destroyed_ = false;
    bool shownOnce_ = false;
    bool painted_ = false;
    bool activationPending_ = false; // an activation came before the first paint
    unsigned activations_ = 0;
};
