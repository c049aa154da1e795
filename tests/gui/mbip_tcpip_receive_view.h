#pragma once
// What the receive view must show after the given bytes arrived in
// hexadecimal mode on a cleared view: every byte value stays visible there.
#include "MainWindow.h"
#include "ReceiveModel.h"
#include "ui_MainWindow.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

namespace ReceiveViewCheck {

inline void ClearInHexMode(MainWindow& w)
{
    w.ui->HexaMode->setChecked(true);
    w.ButtonReceiveClearClick(w.ui->ButtonReceiveClear);
}

inline QString Shown(const MainWindow& w)
{
    QStringList lines;
    const QTextDocument* doc = w.ui->ReceiveMemo->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines.join('\n');
}

inline QString Expected(const MainWindow& w, const QByteArray& bytes)
{
    ReceiveModel reference;
    reference.setWidthChars(w.ReceiveWidthChars);
    for (char c : bytes)
        reference.addByte(std::uint8_t(c), true);
    return reference.text();
}

} // namespace ReceiveViewCheck
