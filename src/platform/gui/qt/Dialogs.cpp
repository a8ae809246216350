#include "platform/gui/Dialogs.h"

#include "platform/gui/Application.h"
#include "platform/gui/qt/Widgets.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <map>

namespace {

TDialogAnswerer& Answerer()
{
    static TDialogAnswerer answerer;
    return answerer;
}

int ResultOf(TMsgDlgBtn Button)
{
    switch (Button) {
    case TMsgDlgBtn::mbYes: return mrYes;
    case TMsgDlgBtn::mbNo: return mrNo;
    case TMsgDlgBtn::mbOK: return mrOk;
    case TMsgDlgBtn::mbCancel: return mrCancel;
    case TMsgDlgBtn::mbAbort: return mrAbort;
    case TMsgDlgBtn::mbRetry: return mrRetry;
    case TMsgDlgBtn::mbIgnore: return mrIgnore;
    }
    return mrNone;
}

std::string KindCaption(TMsgDlgType Kind)
{
    switch (Kind) {
    case TMsgDlgType::mtWarning: return "Warning";
    case TMsgDlgType::mtError: return "Error";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirm";
    case TMsgDlgType::mtCustom: break;
    }
    return Application ? Application->Title() : std::string();
}

QMessageBox::Icon KindIcon(TMsgDlgType Kind)
{
    switch (Kind) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

TMsgDlgBtn DefaultButton(const TMsgDlgButtons& Buttons)
{
    const auto has = [&](TMsgDlgBtn b) { return std::find(Buttons.begin(), Buttons.end(), b) != Buttons.end(); };
    if (has(TMsgDlgBtn::mbOK))
        return TMsgDlgBtn::mbOK;
    if (has(TMsgDlgBtn::mbYes))
        return TMsgDlgBtn::mbYes;
    if (has(TMsgDlgBtn::mbRetry))
        return TMsgDlgBtn::mbRetry;
    return Buttons.empty() ? TMsgDlgBtn::mbOK : Buttons.front();
}

// A message box whose buttons keep the order given, which Escape closes only
// through a Cancel button, and whose close box answers mrNone.
class MessageBox : public QMessageBox {
public:
    MessageBox(QMessageBox::Icon BoxIcon, const std::string& Caption, const std::string& Text, const TMsgDlgButtons& Buttons)
    {
        setIcon(BoxIcon);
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
            order_.push_back(button);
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
        const QString rule = QStringLiteral("---------------------------\n");
        QStringList captions;
        for (QAbstractButton* button : order_)
            captions << button->text().remove(QLatin1Char('&'));
        return rule + windowTitle() + "\n" + rule + text() + "\n" + rule + captions.join(QStringLiteral("   ")) + "\n" + rule;
    }

    std::vector<QAbstractButton*> order_;
    std::map<QAbstractButton*, int> results_;
    QPushButton* cancel_ = nullptr;
    bool closedByBox_ = false;
};

int Present(TMsgDlgType Kind, QMessageBox::Icon Icon, const std::string& Caption, const std::string& Text,
            const TMsgDlgButtons& Buttons)
{
    if (Answerer())
        return Answerer()(TDialogRecord{Kind, Caption, Text, Buttons, Icon != QMessageBox::NoIcon});
    // Once the program is ending (its window was closed) a question would
    // come up over nothing: it counts as closed unanswered.
    if (Application && Application->Terminated())
        return mrNone;
    int answer;
    {
        MessageBox box(Icon, Caption, Text, Buttons);
        answer = box.Ask();
    }
    // The window under the dialog becomes active again, and hears of it.
    if (Application && Application->MainForm() && Application->MainForm()->Showing()) {
        WidgetOf(*Application->MainForm())->activateWindow();
        Application->MainForm()->RequestActivation();
    }
    return answer;
}

} // namespace

std::string ButtonCaption(TMsgDlgBtn Button)
{
    switch (Button) {
    case TMsgDlgBtn::mbYes: return "&Yes";
    case TMsgDlgBtn::mbNo: return "&No";
    case TMsgDlgBtn::mbOK: return "OK";
    case TMsgDlgBtn::mbCancel: return "Cancel";
    case TMsgDlgBtn::mbAbort: return "&Abort";
    case TMsgDlgBtn::mbRetry: return "&Retry";
    case TMsgDlgBtn::mbIgnore: return "&Ignore";
    }
    return {};
}

int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, const TMsgDlgButtons& Buttons, long /*HelpCtx*/)
{
    return Present(DlgType, KindIcon(DlgType), KindCaption(DlgType), Msg, Buttons);
}

void ShowMessage(const std::string& Msg)
{
    Present(TMsgDlgType::mtCustom, QMessageBox::NoIcon, KindCaption(TMsgDlgType::mtCustom), Msg, {TMsgDlgBtn::mbOK});
}

void ShowApplicationError(const std::string& Msg)
{
    Present(TMsgDlgType::mtError, QMessageBox::Critical, "Application Error", Msg, {TMsgDlgBtn::mbOK});
}

void SetDialogAnswerer(TDialogAnswerer NewAnswerer)
{
    Answerer() = std::move(NewAnswerer);
}
