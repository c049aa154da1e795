#pragma once
// Raw print jobs to a printer queue: each send is one job whose document
// holds the encoded send text byte for byte. No receive side, no status; the
// printer is chosen by name in a small dialog built at run time.
#include "connections/Connection.h"
#include "widgets/BlockingCall.h"

#include <QSize>
#include <QString>
#include <memory>

class QDialog;
class QFont;
#include <QStringList>

// Where the printer dialog puts its parts, in pixels. The sizes come from
// the average character size of the dialog's font in dialog units: one
// horizontal unit is a quarter of the average character width, one vertical
// unit an eighth of the character height.
struct PrinterDialogGeometry
{
    int ClientWidth = 0;
    int LabelLeft = 0, LabelTop = 0, LabelMaxWidth = 0;
    int ComboLeft = 0, ComboWidth = 0;
    int ButtonWidth = 0, ButtonHeight = 0;
    int OkLeft = 0, CancelLeft = 0;
    // Known once the label and the combo box have their heights (Stack).
    int ComboTop = 0, ButtonTop = 0, ClientHeight = 0;

    // Places the combo box below the label and the buttons below the combo
    // box, and closes the dialog below the buttons.
    void Stack(int labelHeight, int comboHeight);
};

PrinterDialogGeometry PrinterDialogLayout(QSize averageChar);

// Average width (the 52 letters' width divided by 52, fraction dropped) and
// height of a character of the font, in pixels.
QSize AverageCharSize(const QFont& font);

// The modal printer dialog, not yet shown: a prompt label, a drop-down list
// of the printers with `current` preselected when present, OK and Cancel.
std::unique_ptr<QDialog> BuildPrinterDialog(const QString& caption, const QString& prompt,
                                            const QStringList& printers, const QString& current);

class DriverSpoolConnection final : public Connection
{
public:
    using Connection::Connection;
    bool ConnectsAgainAfterSelect() const override { return true; }

    // Nothing to watch: the kind has no connection state.
    // The slot operations, one per role (DriverSpoolStatus, DriverSpoolConfig, DriverSpoolConnect,
    // DriverSpoolDisconnect, DriverSpoolSendBuffer).
    void Status(QObject*) override {}
    void Config(QObject* sender) override;
    void Connect(QObject* sender) override;
    void Disconnect(QObject*) override {}
    bool SendBuffer(QObject* sender) override;
    void LoadConfig(QObject* sender) override;
    void SaveConfig(IniFile& ini) override;

    // Shows the printer dialog; OK stores the chosen name (empty when none
    // was chosen) and shows it in the connection bar, anything else changes
    // nothing.
    void DriverSpoolInputCombo(const QString& caption, const QString& prompt);

    // The warning shown when the printer cannot be opened.
    static QString PrinterNotFoundText(const QString& name);
    // The print service does not answer at all: no queue can be named missing.
    static QString ServiceUnreachableText();

    // Name of the printer queue; empty until one is stored or chosen.
    QString DriverSpoolDevice;

private:
    // A print service that is slow or gone holds a job for seconds; the
    // window stays alive meanwhile.
    BlockingCall job_;
};
