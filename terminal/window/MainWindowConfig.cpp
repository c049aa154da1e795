// The settings file: the general keys are read while the window is created
// and written back when it closes; the saved connection kind comes back at
// the first activation. Each kind reads and writes its own section.
#include "window/MainWindow.h"
#include "ui_MainWindow.h"

#include "core/IniFile.h"
#include "core/Settings.h"
#include "window/WindowPlacement.h"
#include "widgets/LabeledEdit.h"

#include <QAction>
#include <QCoreApplication>
#include <QSplitter>

namespace {

void setFontName(QWidget* w, const QString& name)
{
    QFont f = w->font();
    f.setFamily(name);
    w->setFont(f);
}

void setFontSize(QWidget* w, int points)
{
    if (points <= 0)
        return;   // not a size a font can take; the widget keeps its own
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

// Gives the pane at `index` of a two-pane splitter `pixels`, the other pane
// the rest. A stored size is the user's choice as far as the pane's controls
// fit in it; below that the pane takes the smallest size that shows them.
// The panes that take no stretch keep their size when the window is resized
// later.
void setPaneSize(QSplitter* splitter, int index, int pixels)
{
    QList<int> sizes = splitter->sizes();
    if (sizes.size() != 2)
        return;
    const int total = sizes[0] + sizes[1];
    const QWidget* w = splitter->widget(index);
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    const int pane = qMax(pixels, splitter->orientation() == Qt::Horizontal ? least.width() : least.height());
    sizes[index] = pane;
    sizes[1 - index] = qMax(1, total - pane);
    splitter->setSizes(sizes);
}

int paneSize(const QSplitter* splitter, int index)
{
    const QWidget* w = splitter->widget(index);
    return splitter->orientation() == Qt::Horizontal ? w->width() : w->height();
}

} // namespace

void MainWindow::Load_config(QObject* Sender)
{
    ui->DriverSpoolMenu->setVisible(true);
    ConfigDir = Settings::PrepareConfigDir();

    Settings::GeneralSettings s;
    {
        const IniFile ini(SettingsPath());
        LogInfo(QStringLiteral("Config: ") + ini.FileName(), 0);
        s.Read(ini);
    }

    move(s.Left, s.Top);
    resize(s.Width, s.Height);
    // A geometry saved on a larger screen comes back onto this one.
    WindowPlacement::KeepOnScreen(this);
    ReceiveWidthSetting = s.ReceiveWidth;
    BottomHeightSetting = s.BottomHeight;
    ApplyPaneSizes();

    EditorFontName = s.EditorFontName;
    EditorFontSize = s.EditorFontSize;
    SystemFontSize = s.SystemFontSize;

    ui->LabeledUserEdit1->setText(s.User1);
    ui->LabeledUserEdit2->setText(s.User2);
    ui->HexaMode->setChecked(s.HexaOrText);
    ButtonsConfigFile = s.ButtonsConfig;
    ui->SerialNbGroup->setVisible(s.SerialNumberVisible);
    // The group's field gets its key filter here, once, while the window is made.
    BindSerialNumberField();
    OriginalPath = s.OriginalPath;
    LogName = s.LogName;
    LogInfo(QStringLiteral("LogFile : ") + OriginalPath + LogName, 0);
    SendPart->SetMemo1File(s.Memo1);
    SendPart->SetMemo2File(s.Memo2);
    // The kind itself comes back at the first activation; until then the
    // Generic kind selected before stays.
    Switch->SetInterfaceIndex(s.Interface);

    ConfigBtnUser(Sender);

    for (QWidget* w : {static_cast<QWidget*>(ui->ReceiveMemo), static_cast<QWidget*>(ui->LabeledUserEdit1),
                       static_cast<QWidget*>(ui->LabeledUserEdit2)}) {
        setFontName(w, EditorFontName);
        setFontSize(w, EditorFontSize);
    }
    // The receive width is measured in characters of this panel's font.
    ui->PanelRight->setFont(ui->ReceiveMemo->font());
    // Room for the widest width it can show from the start, so that the
    // receive side does not widen under the user when the first one comes.
    ui->LabelReceiveWidth->setMinimumWidth(
        ui->LabelReceiveWidth->fontMetrics().horizontalAdvance(QStringLiteral("255 Chars")));

    QCoreApplication::processEvents();

    for (QWidget* w : {static_cast<QWidget*>(ui->ConfBtn1), static_cast<QWidget*>(ui->ConfBtn2),
                       static_cast<QWidget*>(ui->ConfBtn3), static_cast<QWidget*>(ui->ConfBtn4),
                       static_cast<QWidget*>(ui->ConfBtn5), static_cast<QWidget*>(ui->ConfBtn6),
                       static_cast<QWidget*>(ui->ConfBtn7), static_cast<QWidget*>(ui->ConfBtn8),
                       static_cast<QWidget*>(ui->TabMain), static_cast<QWidget*>(ui->TabSecond),
                       static_cast<QWidget*>(ui->editRegisterAlt->EditLabel()),
                       static_cast<QWidget*>(ui->LabelDataFormat),
                       static_cast<QWidget*>(ui->editRegisterValue->EditLabel()),
                       static_cast<QWidget*>(ui->editRegisterSent->EditLabel()),
                       static_cast<QWidget*>(ui->editSlave->EditLabel())})
        setFontSize(w, SystemFontSize);
}

void MainWindow::ApplyPaneSizes()
{
    // The panes are laid out once the window has its size.
    if (QLayout* l = centralWidget() ? centralWidget()->layout() : nullptr)
        l->activate();
    setPaneSize(ui->SplitterLfRg, 1, ReceiveWidthSetting);
    setPaneSize(ui->SplitterUpDn, 1, BottomHeightSetting);
}

void MainWindow::Save_config(QObject*)
{
    IniFile ini(SettingsPath());

    Settings::GeneralSettings s;
    s.LogName = LogName;
    s.Left = x();
    s.Top = y();
    s.Width = width();
    s.Height = height();
    s.ReceiveWidth = paneSize(ui->SplitterLfRg, 1);
    s.BottomHeight = paneSize(ui->SplitterUpDn, 1);
    s.EditorFontName = EditorFontName;
    s.EditorFontSize = EditorFontSize;
    s.SystemFontSize = SystemFontSize;
    s.User1 = ui->LabeledUserEdit1->text();
    s.User2 = ui->LabeledUserEdit2->text();
    s.HexaOrText = ui->HexaMode->isChecked();
    s.ButtonsConfig = ButtonsConfigFile;
    // Shown as far as the window goes, also while the window itself is not.
    s.SerialNumberVisible = !ui->SerialNbGroup->isHidden();
    s.Memo1 = SendPart->Memo1File();
    s.Memo2 = SendPart->Memo2File();
    s.Interface = InterfaceIndex();
    s.Write(ini);

    // Only the current kind's section; the others keep what an earlier save wrote.
    if (InterfaceIndex() != GenericKind && Switch->IsKind(InterfaceIndex()))
        Kind(InterfaceIndex()).SaveConfig(ini);

    ini.UpdateFile();
}

void MainWindow::Load_config_Interface(QObject* Sender)
{
    // Each select sets InterfaceIndex to its own number, so at most one runs;
    // 0 keeps the Generic kind selected at creation, without loading it.
    for (const ConnectionKind& row : ConnectionKinds())
        if (row.number != GenericKind && InterfaceIndex() == row.number) {
            Interfacing(row.number, Sender);
            Kind(row.number).LoadConfig(Sender);
        }
}
