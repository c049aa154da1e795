// Every text of the main window and the host/port dialog shows whole at the
// platform's default font, and the receive view's lines fit the view.
#include "settings_fixture.h"
#include "text_room.h"

#include "connections/EthernetBox.h"
#include "core/ReceiveModel.h"
#include "ui_EthernetBox.h"
#include "widgets/LabeledEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QToolButton>

namespace {

using namespace TextRoom;

// Every control with a text under `root` whose text is cut off, with what
// it shows and the room it has. `longest` gives the longest text an edit
// must show, where that is more than it holds now.
std::string clippedTexts(QWidget* root, const std::map<QString, QString>& longest = {})
{
    QStringList clipped;
    auto check = [&](const QWidget* w, const QString& text, Room r) {
        // `w` is the widget the text is drawn in; a labelled edit's label and
        // edit are named and placed by their pair.
        const QWidget* box = qobject_cast<LabeledEdit*>(w->parentWidget()) ? w->parentWidget() : w;
        if (r.text > r.space)
            clipped << QStringLiteral("%1 \"%2\": %3 px in %4").arg(box->objectName(), text).arg(r.text).arg(r.space);
        // Nor may the container cut it off: the control's frame and margins
        // plus its text end inside the container.
        const int reach = w->mapTo(box->parentWidget(), QPoint(w->width() - r.space + r.text, 0)).x();
        if (w->isVisible() && reach > box->parentWidget()->width())
            clipped << QStringLiteral("%1 \"%2\": reaches %3 px in a container %4 px wide")
                           .arg(box->objectName(), text).arg(reach).arg(box->parentWidget()->width());
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (auto* e = qobject_cast<LabeledEdit*>(w)) {
            check(e->EditLabel(), e->labelText(), label(e->EditLabel()));
            const QString text = longest.count(e->objectName()) ? longest.at(e->objectName()) : e->text();
            check(e->edit(), text, TextRoom::edit(e->edit(), text));
            continue;
        }
        if (qobject_cast<LabeledEdit*>(w->parentWidget()))
            continue; // checked with its pair
        if (auto* l = qobject_cast<QLabel*>(w))
            check(l, l->text(), label(l));
        else if (auto* b = qobject_cast<QPushButton*>(w))
            check(b, b->text(), button(b));
        else if (auto* c = qobject_cast<QCheckBox*>(w))
            check(c, c->text(), checkBox(c));
        else if (auto* e = qobject_cast<QLineEdit*>(w); e && !qobject_cast<QLineEdit*>(e->parentWidget()))
            check(e, longest.count(e->objectName()) ? longest.at(e->objectName()) : e->text(),
                  TextRoom::edit(e, longest.count(e->objectName()) ? longest.at(e->objectName()) : e->text()));
    }
    return clipped.join(QStringLiteral("; ")).toStdString();
}

class FitTest : public WindowTest {
protected:
    // The window as it starts, with every part a connection kind may show
    // on screen.
    // `designed`: at the window's designed size and receive side; otherwise
    // on the settings' defaults, a much smaller window.
    void openAll(bool designed = true)
    {
        w.reset();
        QFile::remove(iniPath());
        if (designed)
            writeSettings("[WINDOW]\nLeft=0\nTop=0\nWidth=1221\nHeight=594\nReceiveWidth=259\n");
        open();
        activate();
        for (QWidget* part : {static_cast<QWidget*>(w->form()->GroupAlt), static_cast<QWidget*>(w->form()->editSlave),
                              static_cast<QWidget*>(w->form()->editRegisterSent), static_cast<QWidget*>(w->form()->editRegisterAlt),
                              static_cast<QWidget*>(w->form()->editRegisterValue), static_cast<QWidget*>(w->form()->ComboBoxConversion),
                              static_cast<QWidget*>(w->form()->ButtonRead), static_cast<QWidget*>(w->form()->ButtonWrite),
                              static_cast<QWidget*>(w->form()->CheckBoxChoice), static_cast<QWidget*>(w->form()->SerialNbGroup),
                              static_cast<QWidget*>(w->form()->CaptureLabel)})
            part->show();
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
};

TEST_F(FitTest, EveryTextOfTheMainWindowShowsWhole)
{
    // At the designed size and at the settings' much smaller default one,
    // each control and its container.
    for (bool designed : {true, false}) {
    SCOPED_TRACE(designed ? "designed size" : "default size");
    openAll(designed);
    const auto clipped = [&] { return clippedTexts(w.get()); };
    EXPECT_EQ(clipped(), "") << "as the window starts";

    // The texts the connection kinds and the receive side put in, each at its
    // longest.
    struct Row {
        QString what;
        std::function<void()> set;
    };
    const std::vector<Row> rows = {
        {"lamp captions of the Modbus over serial kind", [&] {
             w->SetLamp(1, QStringLiteral("Answer"), true);
             w->SetLamp(2, QStringLiteral("Timeout OR Data-Qty"), true);
         }},
        {"lamp captions of the Modbus over IP kind", [&] {
             w->SetLamp(1, QStringLiteral("Answer"), true);
             w->SetLamp(2, QStringLiteral("Response Received"), true);
         }},
        {"port captions", [&] {
             for (const char* caption : {"Serial Port:", "MBSerial Port:", "MB_IP Host:", "TCP/IP Host:", "Driver Spool:"}) {
                 w->form()->ConnectionPortName->EditLabel()->setText(QString::fromLatin1(caption));
                 settle();
                 EXPECT_EQ(clipped(), "") << caption;
             }
         }},
        {"Big Endian box", [&] { w->form()->CheckBoxChoice->setText(QStringLiteral("Big Endian")); }},
        {"capture counter at a million less one", [&] { w->form()->CaptureLabel->setText(CaptureCountText(999999)); }},
        {"widest line width", [&] { w->form()->LabelReceiveWidth->setText(QStringLiteral("255 Chars")); }},
        {"second tab's Send button", [&] { w->form()->PageControl1->setCurrentWidget(w->form()->TabSecond); }},
    };
    for (const Row& r : rows) {
        r.set();
        settle();
        EXPECT_EQ(clipped(), "") << r.what.toStdString();
    }
    }
}

TEST_F(FitTest, NumberFieldsShowTheirLongestNumberWhole)
{
    openAll();
    // What typing can put into each field, up to its limit.
    const std::map<QString, QString> typed = {
        {"editSlave", "255"},
        {"editRegisterSent", "$0200"},
        {"editRegisterAlt", "$0200"},
        {"editRegisterValue", "$FFFFFFFF"},
        {"EditSerial", "12345678"},
    };
    for (const auto& [name, text] : typed) {
        auto* field = w->findChild<QWidget*>(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        QLineEdit* edit = qobject_cast<LabeledEdit*>(field) ? qobject_cast<LabeledEdit*>(field)->edit()
                                                             : qobject_cast<QLineEdit*>(field);
        edit->clear();
        QTest::keyClicks(edit, text);
        settle();
        EXPECT_EQ(edit->text(), text);
        EXPECT_EQ(clippedTexts(w.get()), "") << name.toStdString();
    }
    // A field keeps room for its longest number while it holds a short one.
    for (const auto& [name, text] : typed)
        if (auto* field = w->findChild<LabeledEdit*>(name))
            field->setText(QStringLiteral("1"));
    settle();
    EXPECT_EQ(clippedTexts(w.get(), typed), "");
}

TEST_F(FitTest, EveryTextOfTheHostPortDialogShowsWhole)
{
    EthernetBox box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(clippedTexts(&box), "") << "as designed";
    // As the network kinds fill it.
    box.ui->LEditAddress->setLabelText(QStringLiteral("Host IP"));
    box.ui->LEditAddress->setText(QStringLiteral("192.168.100.200"));
    box.ui->LEditPort->setLabelText(QStringLiteral("Port"));
    box.ui->LEditPort->setText(QStringLiteral("65535"));
    box.ui->LabelDefaultPort->setText(QStringLiteral("Default: 9100"));
    settle();
    EXPECT_EQ(clippedTexts(&box), "") << "as the callers fill it";
}

// Lines as long as the computed width, enough of them for the vertical
// scroll bar to appear: none of them needs a horizontal one.
TEST_F(FitTest, ComputedReceiveWidthFitsTheVisibleView)
{
    for (int receiveWidth : {80, 259, 420}) {
        for (bool hexa : {false, true}) {
            SCOPED_TRACE(testing::Message() << "receive side " << receiveWidth << (hexa ? " hexa" : " text"));
            w.reset();
            writeSettings(QStringLiteral("[WINDOW]\nWidth=1221\nHeight=594\nReceiveWidth=%1\n[Receive]\nHexaOrText=%2\n")
                              .arg(receiveWidth)
                              .arg(hexa ? 1 : 0)
                              .toUtf8());
            open();
            activate();
            settle();
            ASSERT_EQ(w->form()->HexaMode->isChecked(), hexa);
            const int chars = w->Receive().widthChars();
            ASSERT_GT(chars, 0);
            EXPECT_EQ(w->form()->LabelReceiveWidth->text(), QString::number(chars) + QStringLiteral(" Chars"));
            // Printable bytes fill each line to the width exactly: one
            // character each as text, three as hexadecimal.
            const QByteArray line(hexa ? chars / 3 : chars, 'M');
            for (int i = 0; i < 40; ++i)
                w->ReceiveMemoAdd(line);
            w->FlushReceiveView();
            settle();
            QPlainTextEdit* view = w->form()->ReceiveMemo;
            ASSERT_TRUE(view->verticalScrollBar()->isVisible());
            ASSERT_EQ(view->document()->findBlockByNumber(0).text().size(), chars);
            EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0)
                << chars << " characters in a view " << view->viewport()->width() << " px wide";
        }
    }
}

} // namespace
