// The Qt twin of the message dialogs: a QMessageBox of our own.
#include "platform/gui/Dialogs.h"

#include "../DialogSupport.h"
#include "platform/gui/Application.h"
#include "platform/gui/qt/Widgets.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <map>

namespace {

using platform_detail::DefaultButton;
using platform_detail::DialogIcon;
using platform_detail::ResultOf;

QMessageBox::Icon BoxIcon(DialogIcon Icon)
{
    switch (Icon) {
    case DialogIcon::Warning: return QMessageBox::Warning;
    case DialogIcon::Error: return QMessageBox::Critical;
    case DialogIcon::Information: return QMessageBox::Information;
    case DialogIcon::Question: return QMessageBox::Question;
    case DialogIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// A message box whose buttons keep the order given, which Escape closes only
// through a Cancel button, and whose close box answers mrNone.
class MessageBox : public QMessageBox {
public:
    MessageBox(QWidget* Parent, QMessageBox::Icon Symbol, const std::string& Caption, const std::string& Text,
               const TMsgDlgButtons& Buttons)
        : QMessageBox(Parent),
          buttons_(Buttons)
    {
        setIcon(Symbol);
        setWindowTitle(QString::fromStdString(Caption));
        setText(QString::fromStdString(Text));
        setTextFormat(Qt::PlainText);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        const TMsgDlgBtn preferred = DefaultButton(Buttons);
        for (TMsgDlgBtn b : Buttons) {
            // One role for all keeps the order in which they were given.
            QPushButton* button = addButton(QString::fromStdString(ButtonCaption(b)), QMessageBox::ActionRole);
            results_[button] = ResultOf(b);
            if (b == preferred)
                setDefaultButton(button);
            if (b == TMsgDlgBtn::mbCancel)
                cancel_ = button;
        }
        setEscapeButton(cancel_);
    }

    int Ask()
    {
        exec();
        if (closedByBox_)
            return mrNone;
        const auto found = results_.find(clickedButton());
        return found == results_.end() ? mrNone : found->second;
    }

protected:
    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e);
        if (QPushButton* preferred = defaultButton())
            preferred->setFocus(Qt::OtherFocusReason);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        // Ctrl+C copies the whole dialog as text, as a desktop message box
        // does: caption, text and buttons between rules.
        if (e->matches(QKeySequence::Copy)) {
            e->accept();
            QGuiApplication::clipboard()->setText(AsText());
            return;
        }
        if (e->key() == Qt::Key_Escape && !cancel_) {
            e->accept();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }

    void closeEvent(QCloseEvent* e) override
    {
        e->accept();
        closedByBox_ = true;
        QDialog::reject();
    }

private:
    QString AsText() const
    {
        return QString::fromStdString(
            platform_detail::DialogAsText(windowTitle().toStdString(), text().toStdString(), buttons_));
    }

    TMsgDlgButtons buttons_;
    std::map<QAbstractButton*, int> results_;
    QPushButton* cancel_ = nullptr;
    bool closedByBox_ = false;
};

} // namespace

int platform_detail::ShowNativeDialog(DialogIcon Icon, const std::string& Caption, const std::string& Text,
                                      const TMsgDlgButtons& Buttons)
{
    int answer;
    {
        // Over the program's window while it is shown: a desktop places a
        // dialog by its parent (Wayland has no other way to know).
        TForm* main = Application ? Application->MainForm() : nullptr;
        QWidget* parent = main && main->Showing() ? WidgetOf(*main) : nullptr;
        MessageBox box(parent, BoxIcon(Icon), Caption, Text, Buttons);
        answer = box.Ask();
    }
    // The window under the dialog becomes active again, and hears of it.
    if (Application && Application->MainForm() && Application->MainForm()->Showing()) {
        WidgetOf(*Application->MainForm())->activateWindow();
        Application->MainForm()->RequestActivation();
    }
    return answer;
}
