#include "platform/gui/Controls.h"
#include "platform/gui/Application.h"
#include "platform/gui/Form.h"
#include "platform/gui/qt/Widgets.h"
#include "platform/system/Components.h"
#include "platform/system/Lists.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

struct TControl::Impl {
    QPointer<QWidget> widget;
};

namespace {

// The native control of one kind, for TControl's constructor.
std::unique_ptr<TControl::Impl> MakeNative(QWidget* Widget)
{
    auto impl = std::make_unique<TControl::Impl>();
    impl->widget = Widget;
    return impl;
}

QWidget* Widget(const TControl* Control)
{
    return WidgetOf(*Control);
}

} // namespace

TControl::TControl(TComponent* AOwner, TForm* Parent, std::unique_ptr<Impl> Native)
    : TComponent(AOwner),
      impl_(std::move(Native))
{
    impl_->widget->setParent(WidgetOf(*Parent));
    impl_->widget->show(); // shown with its form
}

TControl::~TControl()
{
    // The form's window may have taken the widget with it already.
    delete impl_->widget.data();
}

QWidget* platform_detail::NativeAccess::Widget(const TControl& Control)
{
    return Control.impl_->widget.data();
}

void TControl::SetBounds(int Left, int Top, int Width, int Height)
{
    Widget(this)->setGeometry(Left, Top, Width, Height);
}

int TControl::Left() const
{
    return Widget(this)->x();
}
int TControl::Top() const
{
    return Widget(this)->y();
}
int TControl::Width() const
{
    return Widget(this)->width();
}
int TControl::Height() const
{
    return Widget(this)->height();
}
bool TControl::Enabled() const
{
    return Widget(this)->isEnabled();
}
void TControl::SetEnabled(bool Value)
{
    Widget(this)->setEnabled(Value);
}
bool TControl::Focused() const
{
    return Widget(this)->hasFocus();
}

void TControl::SetVisible(bool Value)
{
    visible_ = Value;
    Widget(this)->setVisible(Value);
}

// ---- TLabel ----

namespace {

// A label that keeps its whole text and, when asked, shows a text too wide
// for one line shortened in the middle with an ellipsis (the whole text in
// its tooltip).
class Label : public QLabel {
public:
    const QString& WholeText() const { return whole_; }
    void SetWholeText(const QString& Text)
    {
        whole_ = Text;
        Refit();
    }
    void SetEllipsis(bool Value)
    {
        ellipsis_ = Value;
        Refit();
    }
    void SetWrapped(bool Value)
    {
        setWordWrap(Value);
        Refit();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        Refit();
    }
    void changeEvent(QEvent* e) override
    {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange)
            Refit();
    }

private:
    void Refit()
    {
        const QString shown = ellipsis_ && !wordWrap() ? fontMetrics().elidedText(whole_, Qt::ElideMiddle, width())
                                                       : whole_;
        setText(shown);
        setToolTip(shown == whole_ ? QString() : whole_);
    }
    QString whole_;
    bool ellipsis_ = false;
};

Label* LabelOf(const TLabel* Control)
{
    return static_cast<Label*>(Widget(Control));
}

} // namespace

TLabel::TLabel(TComponent* AOwner, TForm* Parent) : TControl(AOwner, Parent, MakeNative(new Label))
{
    auto* label = LabelOf(this);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
}

std::string TLabel::Caption() const
{
    return LabelOf(this)->WholeText().toStdString();
}

void TLabel::SetCaption(const std::string& Value)
{
    LabelOf(this)->SetWholeText(QString::fromStdString(Value));
}

void TLabel::SetWordWrap(bool Value)
{
    LabelOf(this)->SetWrapped(Value);
}

void TLabel::SetEllipsis(bool Value)
{
    LabelOf(this)->SetEllipsis(Value);
}

void TLabel::SetTransparent(bool Value)
{
    Widget(this)->setAutoFillBackground(!Value);
}

// ---- TButton ----

namespace {

// A push button that Return and Enter press while it has the focus, as they
// do on the desktops this program came from; Space presses it too.
class PushButton : public QPushButton {
protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
            e->accept();
            animateClick();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
};

} // namespace

TButton::TButton(TComponent* AOwner, TForm* Parent) : TControl(AOwner, Parent, MakeNative(new PushButton))
{
    QObject::connect(static_cast<QPushButton*>(Widget(this)), &QPushButton::clicked, [this] {
        if (OnClick)
            Application->Guarded([this] { OnClick(this); });
    });
}

std::string TButton::Caption() const
{
    return static_cast<QPushButton*>(Widget(this))->text().toStdString();
}

void TButton::SetCaption(const std::string& Value)
{
    static_cast<QPushButton*>(Widget(this))->setText(QString::fromStdString(Value));
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner, TForm* Parent) : TControl(AOwner, Parent, MakeNative(new QProgressBar))
{
    static_cast<QProgressBar*>(Widget(this))->setTextVisible(false);
    Sync();
}

void TProgressBar::Sync()
{
    auto* bar = static_cast<QProgressBar*>(Widget(this));
    // Qt shows a busy bar for an empty range; a range of one value shows full
    // at that value and empty below it, as the native control does.
    if (min_ == max_) {
        bar->setRange(0, 1);
        bar->setValue(position_ >= max_ ? 1 : 0);
    } else {
        bar->setRange(min_, max_);
        bar->setValue(position_);
    }
}

// ---- TListBox ----

namespace {

// A list whose lines the user may copy: Ctrl+C takes the selected lines, or
// every line when none is selected, one to a line.
class ListWidget : public QListWidget {
protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (!e->matches(QKeySequence::Copy)) {
            QListWidget::keyPressEvent(e);
            return;
        }
        e->accept();
        QStringList lines;
        for (int i = 0; i < count(); ++i) {
            if (item(i)->isSelected())
                lines << item(i)->text();
        }
        if (lines.isEmpty()) {
            for (int i = 0; i < count(); ++i)
                lines << item(i)->text();
        }
        QGuiApplication::clipboard()->setText(lines.join('\n'));
    }
};

class ListBoxStrings : public TStrings {
public:
    explicit ListBoxStrings(QListWidget* List) : list_(List) {}
    int Count() const override { return list_->count(); }
    std::string Get(int Index) const override
    {
        const QListWidgetItem* item = list_->item(Index);
        return item ? item->text().toStdString() : std::string();
    }
    void Add(const std::string& S) override
    {
        auto* item = new QListWidgetItem(QString::fromStdString(S), list_);
        if (itemHeight > 0 && !wrapped)
            item->setSizeHint(QSize(0, itemHeight));
    }
    void Clear() override { list_->clear(); }
    int itemHeight = 0;
    bool wrapped = false;

private:
    QListWidget* list_;
};

} // namespace

TListBox::TListBox(TComponent* AOwner, TForm* Parent)
    : TControl(AOwner, Parent, MakeNative(new ListWidget)),
      items_(std::make_unique<ListBoxStrings>(static_cast<QListWidget*>(Widget(this))))
{
    auto* list = static_cast<QListWidget*>(Widget(this));
    // Lines that differ only at their end (names in one folder) stay told
    // apart when too long.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

TListBox::~TListBox() = default;

void TListBox::SetItemHeight(int Value)
{
    static_cast<ListBoxStrings&>(*items_).itemHeight = Value;
    static_cast<QListWidget*>(Widget(this))->setUniformItemSizes(true);
}

void TListBox::SetLinesWrapped(bool Value)
{
    auto* list = static_cast<QListWidget*>(Widget(this));
    static_cast<ListBoxStrings&>(*items_).wrapped = Value;
    list->setWordWrap(Value);
    list->setTextElideMode(Value ? Qt::ElideNone : Qt::ElideMiddle);
    // Wrapped lines are as high as their text.
    list->setUniformItemSizes(!Value && static_cast<ListBoxStrings&>(*items_).itemHeight > 0);
    list->setResizeMode(QListView::Adjust);
}

void TListBox::SetSorted(bool Value)
{
    static_cast<QListWidget*>(Widget(this))->setSortingEnabled(Value);
}
