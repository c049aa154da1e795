#pragma once
// Helpers of the network kinds' window tests.
#include "connections/EthernetBox.h"
#include "window/MainWindow.h"
#include "core/ReceiveModel.h"
#include "ui_MainWindow.h"
#include "support/EventLoop.h"

#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <functional>

namespace WindowTest {

// Runs f once the host/port dialog is up (it blocks in a loop of its own).
inline void WhenDialogShows(EthernetBox& box, std::function<void()> f)
{
    auto* poll = new QTimer(&box);
    QObject::connect(poll, &QTimer::timeout, &box, [&box, poll, f] {
        if (!box.isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        f();
    });
    poll->start(5);
}

} // namespace WindowTest

// What the receive view must show after the given bytes arrived in
// hexadecimal mode on a cleared view: every byte value stays visible there.
namespace ReceiveViewCheck {

inline void ClearInHexMode(MainWindow& w)
{
    w.form()->HexaMode->setChecked(true);
    w.ButtonReceiveClearClick(w.form()->ButtonReceiveClear);
}

inline QString Shown(MainWindow& w)
{
    w.FlushReceiveView();
    QStringList lines;
    const QTextDocument* doc = w.form()->ReceiveMemo->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines.join('\n');
}

inline QString Expected(const MainWindow& w, const QByteArray& bytes)
{
    ReceiveModel reference;
    reference.setWidthChars(w.Receive().widthChars());
    for (char c : bytes)
        reference.addByte(std::uint8_t(c), true);
    return reference.text();
}

} // namespace ReceiveViewCheck
