#include "connections/DriverSpoolConnection.h"

#include "core/IniFile.h"
#include "platform/PrintSpooler.h"
#include "widgets/MessageDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QtDebug>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

const QString kSection = QStringLiteral("DriverSpool");
const QString kJobName = QStringLiteral("PeluxTerminal RawData");

// number * multiplier / divisor with a 64-bit intermediate, to the nearest
// integer, a half going away from zero.
int mulDiv(int number, int multiplier, int divisor)
{
    const std::int64_t product = std::int64_t(number) * multiplier;
    const std::int64_t magnitude = (std::llabs(product) + std::llabs(divisor) / 2) / std::llabs(divisor);
    return int((product < 0) != (divisor < 0) ? -magnitude : magnitude);
}

} // namespace

PrinterDialogGeometry PrinterDialogLayout(QSize averageChar)
{
    const auto h = [cx = averageChar.width()](int units) { return mulDiv(units, cx, 4); };
    const auto v = [cy = averageChar.height()](int units) { return mulDiv(units, cy, 8); };
    PrinterDialogGeometry g;
    g.ClientWidth = h(180);
    g.LabelLeft = h(8);
    g.LabelTop = v(8);
    g.LabelMaxWidth = h(164);
    g.ComboLeft = g.LabelLeft;
    g.ComboWidth = h(164);
    g.ButtonWidth = h(50);
    g.ButtonHeight = v(14);
    g.OkLeft = h(38);
    g.CancelLeft = h(92);
    return g;
}

void PrinterDialogGeometry::Stack(int labelHeight, int comboHeight)
{
    ComboTop = LabelTop + labelHeight + 5;
    ButtonTop = ComboTop + comboHeight + 15;
    ClientHeight = ButtonTop + ButtonHeight + 13;
}

QSize AverageCharSize(const QFont& font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

std::unique_ptr<QDialog> BuildPrinterDialog(const QString& caption, const QString& prompt,
                                            const QStringList& printers, const QString& current)
{
    // A fixed-size dialog without a layout: every part sits where the
    // dialog units put it.
    auto dialog = std::make_unique<QDialog>(QApplication::activeWindow(),
                                            Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint
                                                | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                                | Qt::WindowSystemMenuHint);
    dialog->setWindowTitle(caption);
    PrinterDialogGeometry g = PrinterDialogLayout(AverageCharSize(dialog->font()));

    auto* label = new QLabel(prompt, dialog.get());
    label->setWordWrap(true);
    label->setMaximumWidth(g.LabelMaxWidth);
    // As wide as its text allows, as high as the wrapped text needs.
    const int labelWidth = std::min(label->fontMetrics().horizontalAdvance(prompt), g.LabelMaxWidth);
    label->setGeometry(g.LabelLeft, g.LabelTop, labelWidth, label->heightForWidth(labelWidth));

    auto* combo = new QComboBox(dialog.get());
    combo->setEditable(false);
    combo->addItems(printers);
    // Queue names match without regard to letter case, as the print system
    // treats them.
    combo->setCurrentIndex(current.isEmpty() ? -1 : combo->findText(current, Qt::MatchFixedString));
    g.Stack(label->height(), combo->sizeHint().height());
    combo->setGeometry(g.ComboLeft, g.ComboTop, g.ComboWidth, combo->sizeHint().height());

    auto* ok = new QPushButton(QStringLiteral("OK"), dialog.get());
    ok->setDefault(true);
    ok->setGeometry(g.OkLeft, g.ButtonTop, g.ButtonWidth, g.ButtonHeight);
    QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog.get());
    cancel->setAutoDefault(false);
    cancel->setGeometry(g.CancelLeft, g.ButtonTop, g.ButtonWidth, g.ButtonHeight);
    // Escape rejects a QDialog by itself.
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);

    dialog->setFixedSize(g.ClientWidth, g.ClientHeight);
    if (const QScreen* screen = dialog->screen()) {
        QRect frame(QPoint(), dialog->size());
        frame.moveCenter(screen->availableGeometry().center());
        dialog->move(frame.topLeft());
    }
    combo->setFocus();
    return dialog;
}

void DriverSpoolConnection::DriverSpoolInputCombo(const QString& caption, const QString& prompt)
{
    // The dialog lives only while it is shown, whichever way it is left.
    const std::unique_ptr<QDialog> dialog =
        BuildPrinterDialog(caption, prompt, PrintSpooler::InstalledPrinters(), DriverSpoolDevice);
    if (dialog->exec() != QDialog::Accepted)
        return;
    DriverSpoolDevice = dialog->findChild<QComboBox*>()->currentText();
    w.ShowPortText(DriverSpoolDevice);
}

QString DriverSpoolConnection::PrinterNotFoundText(const QString& name)
{
    return QStringLiteral("Driver Spool\nPrinter \u00ab") + name + QStringLiteral("\u00bb not found.");
}

QString DriverSpoolConnection::ServiceUnreachableText()
{
    return QStringLiteral("Driver Spool\nThe print service \u00ab") + PrintSpooler::ServiceName() +
           QStringLiteral("\u00bb cannot be reached: no printer can be listed or used.");
}

void DriverSpoolConnection::Config(QObject*)
{
    // With the print service down the list would be empty and OK would
    // throw the stored name away; say why instead and keep it.
    if (PrintSpooler::InstalledPrinters().isEmpty() && !PrintSpooler::ServiceReachable()) {
        MessageDialog::Show(ServiceUnreachableText(), MessageDialog::Kind::Warning);
        return;
    }
    DriverSpoolInputCombo(QStringLiteral("Driver Spool"), QStringLiteral("Select Driver to use"));
}

void DriverSpoolConnection::Connect(QObject*)
{
    w.ShowPort(QStringLiteral("Driver Spool:"), DriverSpoolDevice);
}

bool DriverSpoolConnection::SendBuffer(QObject*)
{
    const auto bytes = w.SendBytes();
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    const QString device = DriverSpoolDevice;
    // The whole talk with the print service, away from the GUI thread; the
    // messages come after it.
    struct Job {
        bool opened = false;
        bool serviceReachable = true;   // asked only when the queue did not open
        bool ok = false;
        QString error;
    };
    const Job job = job_.Run([&] {
        Job j;
        PrintSpooler spooler;
        if (!spooler.OpenPrinter(device)) {
            j.serviceReachable = PrintSpooler::ServiceReachable();
            return j;
        }
        j.opened = true;
        bool ok = spooler.StartDoc(kJobName);
        ok = spooler.StartPage() && ok;
        ok = spooler.Write(data) && ok;
        ok = spooler.EndPage() && ok;
        ok = spooler.EndDoc() && ok;
        spooler.ClosePrinter();
        j.ok = ok;
        j.error = spooler.LastError();
        return j;
    });
    if (!job.opened) {
        // "Not found" only when the print service could have said so.
        MessageDialog::Show(job.serviceReachable ? PrinterNotFoundText(device) : ServiceUnreachableText(),
                            MessageDialog::Kind::Warning);
        return false;
    }
    // A refused job gets no message box, as the spooler's refusals never
    // had one; the reason goes to the log.
    if (!job.ok)
        qWarning().noquote() << "Driver Spool: job on" << device << "refused:" << job.error;
    return job.ok;
}

void DriverSpoolConnection::LoadConfig(QObject* sender)
{
    bool missing = false;
    {
        const IniFile ini(w.SettingsPath());
        DriverSpoolDevice = ini.ReadString(kSection, QStringLiteral("Device"), QString());
        if (DriverSpoolDevice.isEmpty()) {
            missing = true;
            w.ShowPortText(QString());
        } else {
            // Throws when printers are installed and none bears the name;
            // the bar then keeps its earlier text.
            PrintSpooler::SelectPrinter(DriverSpoolDevice);
            w.ShowPortText(DriverSpoolDevice);
        }
    }
    if (missing)
        w.CurConfig(sender);
    else
        w.CurConnect(sender);
}

void DriverSpoolConnection::SaveConfig(IniFile& ini)
{
    ini.WriteString(kSection, QStringLiteral("Device"), DriverSpoolDevice);
}
