// The first window, as a new user meets it: no settings of the window's own
// (720 x 440, receive side 80, bottom panel 130), each connection kind as it
// looks when connected, custom buttons with real captions. Nothing visible
// overlaps a sibling, nothing reaches outside its container, and every text
// shows whole. The same test runs once more at QT_SCALE_FACTOR=2.
#include "settings_fixture.h"
#include "text_room.h"

#include "core/ReceiveModel.h"
#include "support/FakeSerialPort.h"
#include "widgets/LabeledEdit.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitterHandle>
#include <QTabBar>

namespace {

// Widgets whose children are their own business (scroll bars, viewports,
// the parts of a combo box or an edit).
bool drawsItsOwnParts(const QWidget* w)
{
    return qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QComboBox*>(w)
        || qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w)
        || qobject_cast<const QTabBar*>(w) || qobject_cast<const QMenuBar*>(w)
        || qobject_cast<const QProgressBar*>(w) || qobject_cast<const QLabel*>(w)
        || qobject_cast<const QSplitterHandle*>(w);
}

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

QString place(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Whether the text drawn in `w` has the room it needs; empty when it has.
QString textCut(const QWidget* w)
{
    using namespace TextRoom;
    Room r;
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (!l->pixmap().isNull() || l->wordWrap())
            return {};
        r = label(l);
        text = l->text();
    } else if (auto* b = qobject_cast<const QPushButton*>(w)) {
        r = button(b);
        text = b->text();
    } else if (auto* c = qobject_cast<const QCheckBox*>(w)) {
        r = checkBox(c);
        text = c->text();
    } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        r = edit(e, e->text());
        text = e->text();
    } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
        r = comboBox(c);
        text = c->currentText();
    } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        r = groupTitle(g);
        text = g->title();
    } else {
        return {};
    }
    if (r.text <= r.space)
        return {};
    return QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(nameOf(w), text).arg(r.text).arg(r.space);
}

// Walks the visible widgets under `root`: each inside its parent, no two
// siblings on top of each other, every text whole.
QStringList layoutFaults(QWidget* root)
{
    QStringList faults;
    QList<QWidget*> todo{root};
    while (!todo.isEmpty()) {
        QWidget* parent = todo.takeFirst();
        if (const QString cut = textCut(parent); !cut.isEmpty())
            faults << cut;
        if (drawsItsOwnParts(parent))
            continue;
        QList<QWidget*> shown;
        for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->isVisible() && !c->isWindow())
                shown << c;
        for (int i = 0; i < shown.size(); ++i) {
            const QRect g = shown[i]->geometry();
            if (!parent->rect().contains(g))
                faults << QStringLiteral("%1 at %2 reaches outside %3 (%4x%5)")
                              .arg(nameOf(shown[i]), place(g), nameOf(parent))
                              .arg(parent->width())
                              .arg(parent->height());
            for (int j = i + 1; j < shown.size(); ++j)
                if (g.intersects(shown[j]->geometry()))
                    faults << QStringLiteral("%1 at %2 overlaps %3 at %4")
                                  .arg(nameOf(shown[i]), place(g), nameOf(shown[j]), place(shown[j]->geometry()));
            todo << shown[i];
        }
    }
    return faults;
}

class FirstWindowLayout : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Captions as a user writes them, each longer than the designed button.
        writeFile(configDir + "buttons.ini",
                  "[BTN1]\nCaption=Read temp\n[BTN2]\nCaption=Kalibrierung\n[BTN3]\nCaption=Reset device\n"
                  "[BTN4]\nCaption=Version?\n[BTN5]\nCaption=Set clock\n[BTN6]\nCaption=Nullpunkt\n"
                  "[BTN7]\nCaption=Status\n[BTN8]\nCaption=Firmware\n");
        // No window keys: the window, the receive side and the bottom panel
        // take the defaults. Each kind has what it needs to connect.
        writeSettings("[BUTTONS]\nConfig=" + (configDir + "buttons.ini").toUtf8()
                      + "\n[SerialNumber]\nVisible=1\n"
                        "[Serial]\nDevice=/dev/ttyUSB0\nBaudIndex=12\nDataIndex=3\nStopIndex=0\nParityIndex=0\n"
                        "ControlIndex=0\n"
                        "[MBOverSerial]\nDevice=/dev/ttyUSB1\nBaudIndex=12\nDataIndex=3\nStopIndex=0\n"
                        "ParityIndex=0\nControlIndex=0\n"
                        "[MBOverIP]\nHost=192.168.100.200\nPort=502\n"
                        "[TCPIP]\nHost=192.168.100.200\nPort=9100\n"
                        "[DriverSpool]\nDevice=Office-Laser\n");
        open();
        w->setSerialPort(new FakeSerialPort);
        activate();
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    std::string faults() { return layoutFaults(w.get()).join(QStringLiteral("\n")).toStdString(); }
};

TEST_F(FirstWindowLayout, EveryKindAsConnectedShowsEveryControlWhole)
{
    SCOPED_TRACE(testing::Message() << "scale " << w->devicePixelRatio());
    ASSERT_EQ(w->form()->ConfBtn2->text(), "Kalibrierung");
    EXPECT_EQ(faults(), "") << "Generic, as the window opens";

    for (const ConnectionKind& kind : ConnectionKinds()) {
        QAction* action = w->findChild<QAction*>(QString::fromLatin1(kind.menuItem));
        const char* name = kind.caption;
        ASSERT_TRUE(action) << name;
        action->trigger();
        settle();
        ASSERT_TRUE(action->isChecked()) << name;
        EXPECT_EQ(faults(), "") << name;
    }

    // The longest lamp captions of the Modbus kinds and a capture counter,
    // with the Modbus group shown.
    w->form()->MBOverSerialMenu->trigger();
    w->form()->CaptureLabel->setText(CaptureCountText(999999));
    w->form()->CaptureLabel->show();
    w->form()->editRegisterValue->setText(QStringLiteral("$FFFFFFFF"));
    w->form()->ComboBoxConversion->setCurrentIndex(3);
    settle();
    EXPECT_EQ(faults(), "") << "Modbus over serial while capturing";
}

// Lines of the receive view are as wide as the side that shows them: the
// defaults leave room for a useful line, not a handful of characters.
TEST_F(FirstWindowLayout, ReceiveSideShowsItsControlsAndAUsefulLine)
{
    const int side = w->form()->PanelRight->width();
    EXPECT_GE(side, w->form()->PanelRight->minimumSizeHint().width());
    EXPECT_GE(w->Receive().widthChars(), 12) << "receive side " << side << " px";
    for (QWidget* c : {static_cast<QWidget*>(w->form()->HexaMode), static_cast<QWidget*>(w->form()->CheckBoxCapture),
                       static_cast<QWidget*>(w->form()->ButtonReceiveClear), static_cast<QWidget*>(w->form()->LabelReceiveWidth)})
        EXPECT_TRUE(c->isVisible() && !c->visibleRegion().isEmpty()) << c->objectName().toStdString();
}

} // namespace
