// The main window and host/port dialog forms: names, classes, texts and the
// small widgets they are built from, checked on real widgets.
#include "connections/EthernetBox.h"
#include "ui_EthernetBox.h"
#include "ui_MainWindow.h"
#include "widgets/GradientPanel.h"
#include "widgets/LabeledEdit.h"
#include "widgets/Shape.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The form on a plain QMainWindow: the window's own code is not needed to
// check what the description builds. No explicit resource call: including the
// generated form is enough for its pictures to load.
struct MainForm {
    // The window owns every widget that setupUi creates, and ui only holds pointers into that
    // tree, so each test's MainForm gives it a fresh, separate form that goes away with the
    // struct.
    QMainWindow window;
    Ui::MainWindow ui;
    MainForm() { ui.setupUi(&window); }
    // findChild searches all descendants, not just direct children, and returns null when no
    // object has the name or when none with that name is a T. Callers therefore assert on the
    // result before using it.
    template <typename T> T* find(const char* name) const
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
};

// The casts are tried in turn and the first that succeeds gives the caption: the text of a button,
// label, edit or action, or the title of a group box or menu. A checkbox such as ConnectionEnabled
// takes the button branch, so its expected empty caption is read from text().
QString textOf(QObject* o)
{
    if (auto* w = qobject_cast<QAbstractButton*>(o))
        return w->text();
    if (auto* w = qobject_cast<QLabel*>(o))
        return w->text();
    if (auto* w = qobject_cast<QGroupBox*>(o))
        return w->title();
    if (auto* w = qobject_cast<LabeledEdit*>(o))
        return w->text();
    if (auto* w = qobject_cast<QLineEdit*>(o))
        return w->text();
    if (auto* w = qobject_cast<QMenu*>(o))
        return w->title();
    if (auto* w = qobject_cast<QAction*>(o))
        return w->text();
    // ADD_FAILURE records a failure without leaving the test, so the other rows are still checked.
    // The empty return value then also fails that row's comparison.
    ADD_FAILURE() << "no text accessor for " << o->metaObject()->className();
    return {};
}

// Checks that each named component exists, that its class is the listed one or derives from it,
// and that its name appears only once in the form.
TEST(MainWindowForm, EveryComponentExistsWithItsClass)
{
    MainForm f;
    struct Entry {
        const char* cls;
        std::vector<const char*> names;
    };
    // inherits() compares against the class names in the object's meta-object chain. A custom
    // widget is therefore matched by its registered class name, and a subclass of a listed class
    // also passes.
    const std::vector<Entry> table = {
        {"QFrame",
         {"PanelBottom", "PanelDialog", "PanelUser", "PanelConnLeft", "PanelConnClient", "PanelMain",
          "PanelClient", "PanelRight"}},
        {"GradientPanel", {"PanelConnection", "PanelClientTop", "PanelReceiveTop"}},
        {"LabeledEdit",
         {"LabeledUserEdit2", "LabeledUserEdit1", "editRegisterSent", "editSlave", "editRegisterAlt",
          "editRegisterValue", "ConnectionPortName"}},
        {"QPushButton",
         {"ButtonHexa", "ButtonWrite", "ButtonRead", "ButtonSend", "ConfBtn1", "ConfBtn2", "ConfBtn3",
          "ConfBtn4", "ConfBtn5", "ConfBtn6", "ConfBtn7", "ConfBtn8", "NumberSerialBtn",
          "ButtonReceiveClear"}},
        {"QGroupBox", {"GroupAlt", "ConfigBtnGroup", "SerialNbGroup", "GroupBox1"}},
        {"QComboBox", {"ComboBoxConversion"}},
        {"QLabel",
         {"LabelDataFormat", "Status1Label", "Status2Label", "Label1", "LabelReceiveWidth", "CaptureLabel"}},
        {"QProgressBar", {"ProgressBar1"}},
        {"QCheckBox", {"ConnectionEnabled", "CheckBoxChoice", "HexaMode", "CheckBoxCapture"}},
        {"QToolButton", {"ConnectionConfigBtn"}},
        {"Shape", {"Status1Shape", "Status2Shape"}},
        {"QTabWidget", {"PageControl1"}},
        {"QLineEdit", {"EditSerial"}},
        {"QSplitter", {"SplitterLfRg", "SplitterUpDn"}},
        {"QPlainTextEdit", {"ReceiveMemo"}},
        {"QMenuBar", {"MainMenu1"}},
        {"QMenu", {"MenuFile", "MenuConnection", "MenuSelect", "MenuItem3", "MenuItem2"}},
    };
    // The ASSERT inside the loop returns from the whole test at the first missing name, so names
    // after it are not checked in that run.
    for (const Entry& e : table)
        for (const char* name : e.names) {
            QObject* o = f.find<QObject>(name);
            ASSERT_NE(o, nullptr) << name;
            EXPECT_TRUE(o->inherits(e.cls)) << name << " is a " << o->metaObject()->className();
            // One component, one name: nothing else in the form shares it.
            EXPECT_EQ(f.window.findChildren<QObject*>(QString::fromLatin1(name)).size(), 1) << name;
        }
    // The window's object name comes from the form's top-level name when setupUi runs. The two tab
    // pages are reached through the generated ui members to check that those members carry the
    // same names.
    EXPECT_EQ(f.window.objectName(), "Form1");
    EXPECT_EQ(f.ui.TabMain->objectName(), "TabMain");
    EXPECT_EQ(f.ui.TabSecond->objectName(), "TabSecond");
}

TEST(MainWindowForm, ContainersKeepTheirNestingAndSides)
{
    MainForm f;
    // child -> container, as the description nests them
    const std::vector<std::pair<const char*, const char*>> parents = {
        {"PanelDialog", "PanelBottom"},       {"PanelConnection", "PanelBottom"},
        {"PanelUser", "PanelDialog"},         {"GroupAlt", "PanelDialog"},
        {"ButtonSend", "PanelDialog"},        {"editSlave", "PanelDialog"},
        {"ButtonHexa", "PanelDialog"},        {"ProgressBar1", "PanelDialog"},
        {"LabeledUserEdit1", "PanelUser"},    {"ButtonRead", "GroupAlt"},
        {"ComboBoxConversion", "GroupAlt"},   {"PanelConnLeft", "PanelConnection"},
        {"PanelConnClient", "PanelConnection"}, {"ConnectionEnabled", "PanelConnLeft"},
        {"ConnectionConfigBtn", "PanelConnLeft"}, {"Status1Shape", "PanelConnClient"},
        {"CheckBoxChoice", "PanelConnClient"}, {"ConnectionPortName", "PanelConnClient"},
        {"PageControl1", "PanelClient"},      {"PanelClientTop", "PanelClient"},
        {"ConfBtn8", "ConfigBtnGroup"},       {"EditSerial", "SerialNbGroup"},
        {"GroupBox1", "PanelRight"},          {"ReceiveMemo", "GroupBox1"},
        {"PanelReceiveTop", "GroupBox1"},     {"CaptureLabel", "PanelReceiveTop"},
        {"PanelClient", "SplitterLfRg"},      {"PanelRight", "SplitterLfRg"},
        {"SplitterLfRg", "PanelMain"},        {"PanelMain", "SplitterUpDn"},
        {"PanelBottom", "SplitterUpDn"},
    };
    // parentWidget() is only the immediate parent. A child placed inside an extra unnamed
    // container would fail here, so this checks direct nesting exactly.
    for (auto [child, parent] : parents) {
        QWidget* c = f.find<QWidget>(child);
        ASSERT_NE(c, nullptr) << child;
        // A top-level widget has no parent, and this assert keeps the next line from dereferencing
        // null.
        ASSERT_NE(c->parentWidget(), nullptr) << child;
        EXPECT_EQ(c->parentWidget()->objectName(), parent) << child;
    }

    // The two splitters: left/right puts the receive side on the right, and
    // up/down puts the bottom panel below the main panel.
    EXPECT_EQ(f.ui.SplitterLfRg->orientation(), Qt::Horizontal);
    // widget(0) is the left pane of a horizontal splitter and the top pane of a vertical one, so
    // these lines fix which side each panel is on.
    EXPECT_EQ(f.ui.SplitterLfRg->widget(0), f.ui.PanelClient);
    EXPECT_EQ(f.ui.SplitterLfRg->widget(1), f.ui.PanelRight);
    // Handle widths are compared in exact pixels, with no allowance for the platform.
    EXPECT_EQ(f.ui.SplitterLfRg->handleWidth(), 6);
    EXPECT_EQ(f.ui.SplitterUpDn->orientation(), Qt::Vertical);
    EXPECT_EQ(f.ui.SplitterUpDn->widget(0), f.ui.PanelMain);
    EXPECT_EQ(f.ui.SplitterUpDn->widget(1), f.ui.PanelBottom);
    EXPECT_EQ(f.ui.SplitterUpDn->handleWidth(), 5);

    // Laid out at the designed window size, the bars keep their heights and
    // sides, or grow where the platform's font needs more room.
    f.window.resize(1221, 600);
    // Layouts only give real geometry once the window is shown. Without waiting for the window to
    // be exposed, the sizes would still be the defaults of an unshown widget.
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    // The expected height is the larger of the designed height and what the bar's layout needs.
    // For example, with 34 designed and a minimum hint of 40 under a large font it expects 40;
    // with a hint of 28 it expects 34.
    const auto designedOrMore = [](QWidget* bar, int designed) {
        EXPECT_EQ(bar->height(), std::max(designed, bar->minimumSizeHint().height())) << bar->objectName().toStdString();
    };
    designedOrMore(f.ui.PanelBottom, 145);
    designedOrMore(f.ui.PanelConnection, 34);
    designedOrMore(f.ui.PanelClientTop, 95);
    designedOrMore(f.ui.PanelReceiveTop, 50);
    // The widths have no font allowance and must match the design exactly.
    EXPECT_EQ(f.ui.GroupAlt->width(), 411);
    EXPECT_EQ(f.ui.PanelUser->width(), 300);
    EXPECT_EQ(f.ui.PanelConnLeft->width(), 67);
    // connection bar at the bottom of its panel, right-aligned groups in order
    EXPECT_EQ(f.ui.PanelConnection->geometry().bottom(), f.ui.PanelBottom->contentsRect().bottom());
    // A child's geometry() is in its parent's coordinates, the same frame as the parent's
    // contentsRect(). Equal edges therefore mean the child sits flush against the parent's inner
    // border.
    EXPECT_EQ(f.ui.PanelUser->geometry().right(), f.ui.PanelDialog->contentsRect().right());
    // QRect::right() is left + width - 1, so touching widgets differ by one. For example, GroupAlt
    // at x 400 with width 411 ends at 810, and PanelUser must start at 811.
    EXPECT_EQ(f.ui.GroupAlt->geometry().right() + 1, f.ui.PanelUser->geometry().left());
    // A strict comparison: the Send button ends before the group starts, so the two never overlap.
    EXPECT_LT(f.ui.ButtonSend->geometry().right(), f.ui.GroupAlt->geometry().left());
    EXPECT_EQ(f.ui.PanelClientTop->geometry().top(), f.ui.PanelClient->contentsRect().top());
    EXPECT_EQ(f.ui.PanelReceiveTop->geometry().top(), f.ui.GroupBox1->contentsRect().top());
    // The memo starts strictly below the receive bar, so the bar never covers its first line.
    EXPECT_GT(f.ui.ReceiveMemo->geometry().top(), f.ui.PanelReceiveTop->geometry().bottom());
    // The client pane gets more of the splitter's width than the receive pane.
    EXPECT_GT(f.ui.PanelClient->width(), f.ui.PanelRight->width());
}

TEST(MainWindowForm, BottomPanelOpensAtItsDesignedHeightWithTheModbusGroupHidden)
{
    // Most connection kinds hide the group; the panel's height must not
    // follow it down.
    MainForm f;
    // The group is hidden before the first show, so the first layout pass already leaves it out.
    f.ui.GroupAlt->hide();
    f.window.resize(1221, 600);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    // This is exact, with no font allowance, because the panel's minimum hint is checked below to
    // be under 145.
    EXPECT_EQ(f.ui.PanelBottom->height(), 145);
    EXPECT_EQ(f.ui.PanelUser->geometry().right(), f.ui.PanelDialog->contentsRect().right());
    // The splitter may still make it smaller.
    EXPECT_LT(f.ui.PanelBottom->minimumSizeHint().height(), 145);
}

TEST(MainWindowForm, CaptionsTextsHintsAndLimits)
{
    MainForm f;
    struct Row {
        const char* name;
        const char* text;
    };
    // Expected captions come from textOf. An empty string here means the widget must show no
    // caption at all.
    const std::vector<Row> texts = {
        {"ButtonHexa", "Hexa"},
        {"editRegisterSent", "1"},
        {"editSlave", "1"},
        {"GroupAlt", "Single register"},
        {"editRegisterAlt", "1"},
        {"editRegisterValue", "1"},
        {"ButtonWrite", "Write"},
        {"ButtonRead", "Read"},
        {"LabelDataFormat", "Data format"},
        {"ButtonSend", "Send"},
        {"LabeledUserEdit1", "PELUX"},
        {"ConnectionEnabled", ""},
        {"ConnectionPortName", "ttyS#"},
        {"Status1Label", "Status1"},
        {"Status2Label", "Status2"},
        {"CheckBoxChoice", "Choice"},
        {"Label1", "Label1"},
        {"ConfigBtnGroup", "Configurable buttons"},
        {"SerialNbGroup", "SerialNumber"},
        {"EditSerial", ""},
        {"NumberSerialBtn", "Program"},
        {"GroupBox1", "Received datas"},
        {"ButtonReceiveClear", "Clear"},
        {"HexaMode", "Hexa"},
        {"LabelReceiveWidth", "Wd"},
        {"CheckBoxCapture", "Capture"},
        {"CaptureLabel", "0"},
    };
    // Each row asserts that the object exists before reading its caption, so a missing name stops
    // the test instead of crashing it.
    for (const Row& r : texts) {
        QObject* o = f.find<QObject>(r.name);
        ASSERT_NE(o, nullptr) << r.name;
        EXPECT_EQ(textOf(o), QString::fromUtf8(r.text)) << r.name;
    }
    // Names run from ConfBtn1 to ConfBtn8, and each button's caption must equal its own name.
    for (int i = 1; i <= 8; ++i) {
        const QString name = QStringLiteral("ConfBtn%1").arg(i);
        auto* b = f.window.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        EXPECT_EQ(b->text(), name);
        // Two rows of four, in their order.
        int row = -1, column = -1, rows = 0, columns = 0;
        // qobject_cast returns null if the group's layout is not a grid, and the assert then stops
        // the loop.
        auto* grid = qobject_cast<QGridLayout*>(f.ui.ConfigBtnGroup->layout());
        ASSERT_NE(grid, nullptr);
        grid->getItemPosition(grid->indexOf(b), &row, &column, &rows, &columns);
        // The grid position follows from the button's number. For example, i = 6 gives row 5 / 4 =
        // 1 and column 5 % 4 = 1, and i = 4 gives row 0, column 3.
        EXPECT_EQ(row, (i - 1) / 4) << name.toStdString();
        EXPECT_EQ(column, (i - 1) % 4) << name.toStdString();
    }

    struct Labeled {
        const char* name;
        const char* label;
        LabeledEdit::LabelPosition position;
        int maxLength; // 0: no limit of its own
        bool readOnly;
    };
    const std::vector<Labeled> labeled = {
        {"LabeledUserEdit2", "User /u:", LabeledEdit::Left, 0, false},
        {"LabeledUserEdit1", "User /u:", LabeledEdit::Left, 0, false},
        {"editRegisterSent", "Send Start Reg.", LabeledEdit::Above, 5, false},
        {"editSlave", "Slave Id", LabeledEdit::Above, 3, false},
        {"editRegisterAlt", "R/W Start Reg.", LabeledEdit::Left, 5, false},
        {"editRegisterValue", "Reg. Value", LabeledEdit::Left, 9, false},
        {"ConnectionPortName", "Serial Port :", LabeledEdit::Left, 0, true},
    };
    for (const Labeled& l : labeled) {
        auto* e = f.find<LabeledEdit>(l.name);
        ASSERT_NE(e, nullptr) << l.name;
        EXPECT_EQ(e->EditLabel()->text(), QString::fromUtf8(l.label)) << l.name;
        EXPECT_EQ(e->labelPosition(), l.position) << l.name;
        // 32767 is QLineEdit's default maximum length. A zero in the table therefore means the
        // form leaves the edit's limit unchanged.
        EXPECT_EQ(e->edit()->maxLength(), l.maxLength ? l.maxLength : 32767) << l.name;
        EXPECT_EQ(e->edit()->isReadOnly(), l.readOnly) << l.name;
        // Every labelled edit on the main form uses a label height of 15. The host/port dialog
        // uses 19.
        EXPECT_EQ(e->labelHeight(), 15) << l.name;
    }
    // The second user text starts empty until the settings fill it.
    EXPECT_TRUE(f.ui.LabeledUserEdit2->text().isEmpty());

    // Hints
    EXPECT_EQ(f.ui.ConnectionEnabled->toolTip(), "Enable/Disable");
    EXPECT_EQ(f.ui.ConnectionConfigBtn->toolTip(), "Config");
    // autoRaise draws the gear as a flat tool button until the pointer is over it.
    EXPECT_TRUE(f.ui.ConnectionConfigBtn->autoRaise());
    // The enable box starts ticked, so the first user click unticks it.
    EXPECT_TRUE(f.ui.ConnectionEnabled->isChecked());

    // The format list holds its placeholder entry until the formats arrive.
    ASSERT_EQ(f.ui.ComboBoxConversion->count(), 1);
    EXPECT_EQ(f.ui.ComboBoxConversion->itemText(0), "Liste des formats");
    EXPECT_EQ(f.ui.ComboBoxConversion->placeholderText(), "Conversion");
    // With one entry but current index -1, nothing is selected, which is when the combo box shows
    // its placeholder text instead of the entry.
    EXPECT_EQ(f.ui.ComboBoxConversion->currentIndex(), -1);

    // Tabs
    ASSERT_EQ(f.ui.PageControl1->count(), 2);
    // The first page is the one shown when the window opens.
    EXPECT_EQ(f.ui.PageControl1->currentWidget(), f.ui.TabMain);
    EXPECT_EQ(f.ui.PageControl1->tabText(0), "Main");
    EXPECT_EQ(f.ui.PageControl1->tabText(1), "Secondary");
    // The memos created at run time go into the pages' layouts.
    EXPECT_NE(f.ui.TabMain->layout(), nullptr);
    // Both pages need a layout already, because the memos made at run time are added to these
    // layouts.
    EXPECT_NE(f.ui.TabSecond->layout(), nullptr);

    EXPECT_EQ(f.window.windowTitle(), "PeluxTerminal");
    EXPECT_FALSE(f.window.windowIcon().isNull());
    // The casts give the initializer list one element type, so the four different button classes
    // can be looped over together.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(f.ui.ButtonSend),
                               static_cast<QAbstractButton*>(f.ui.ButtonRead),
                               static_cast<QAbstractButton*>(f.ui.ButtonWrite),
                               static_cast<QAbstractButton*>(f.ui.ConnectionConfigBtn)})
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
}

TEST(MainWindowForm, VisibilityAndFonts)
{
    MainForm f;
    // isVisible() is true only when a widget and all its ancestors are shown, so the window must
    // be shown before those checks mean anything.
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    // Hidden by the description; other code shows some of them later.
    for (QWidget* w : {static_cast<QWidget*>(f.ui.ButtonHexa), static_cast<QWidget*>(f.ui.ProgressBar1),
                       static_cast<QWidget*>(f.ui.SerialNbGroup), static_cast<QWidget*>(f.ui.CaptureLabel)}) {
        // isHidden() is true for a widget hidden explicitly. Showing the window does not reveal
        // such children, and this checks exactly that.
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    }
    // Everything else in the connection bar and dialog strip is on screen.
    for (QWidget* w : {static_cast<QWidget*>(f.ui.ButtonSend), static_cast<QWidget*>(f.ui.GroupAlt),
                       static_cast<QWidget*>(f.ui.Status1Shape), static_cast<QWidget*>(f.ui.Status2Label),
                       static_cast<QWidget*>(f.ui.CheckBoxChoice), static_cast<QWidget*>(f.ui.ConnectionPortName),
                       static_cast<QWidget*>(f.ui.ReceiveMemo), static_cast<QWidget*>(f.ui.ConfBtn8)}) {
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    }

    EXPECT_TRUE(f.ui.NumberSerialBtn->font().bold());
    EXPECT_TRUE(f.ui.NumberSerialBtn->font().italic());
    EXPECT_TRUE(f.ui.CaptureLabel->font().bold());
    // family() returns the requested family name, while QFontInfo below reports the font actually
    // matched on this platform.
    EXPECT_EQ(f.ui.Label1->font().family(), "Sans");
    // The pixel size comes from the resolved font, so it is the size actually drawn, not only the
    // size requested.
    EXPECT_EQ(QFontInfo(f.ui.Label1->font()).pixelSize(), 24);

    // The receive view: fixed pitch even where "Courier New" is missing, no
    // wrapping; the user may type into it (the window keeps Enter out).
    QPlainTextEdit* memo = f.ui.ReceiveMemo;
    EXPECT_EQ(memo->font().family(), "Courier New");
    // On failure, the message prints the family that was substituted, to show which font lost
    // fixed pitch.
    EXPECT_TRUE(QFontInfo(memo->font()).fixedPitch()) << QFontInfo(memo->font()).family().toStdString();
    EXPECT_EQ(QFontInfo(memo->font()).pixelSize(), 12);
    // Without wrapping, long received lines scroll sideways instead of breaking.
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(memo->isReadOnly());
}

TEST(MainWindowForm, HelpKeywords)
{
    MainForm f;
    const std::vector<std::pair<const char*, const char*>> keywords = {
        {"PanelConnection", "html/connection.html"},
        {"ConnectionPortName", "HTML/serial.html"},
        {"TabMain", "HTML/view_sent.html"},
        {"TabSecond", "HTML/view_sent.html"},
        {"ReceiveMemo", "HTML/view_receive.html"},
    };
    // property() returns an invalid QVariant when a widget has no such dynamic property. The count
    // therefore includes every widget that carries a keyword, whatever its value.
    int carrying = 0;
    for (QWidget* w : f.window.findChildren<QWidget*>())
        if (w->property("helpKeyword").isValid())
            ++carrying;
    // Matching the count to the table means a keyword on any widget left out of the table also
    // fails.
    EXPECT_EQ(carrying, int(keywords.size()));
    for (auto [name, keyword] : keywords) {
        QWidget* w = f.find<QWidget>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->property("helpKeyword").toString(), keyword) << name;
    }
}

TEST(MainWindowForm, Menus)
{
    MainForm f;
    // Top-level menus in order, then each menu's entries in order.
    QStringList top;
    // Each entry in the menu bar is a menu's action, and its text is the menu title.
    for (QAction* a : f.ui.MainMenu1->actions())
        top << a->text();
    EXPECT_EQ(top, QStringList({"File", "Connection", "Tools", "Help"}));

    // Each entry becomes "objectName=text", with "-" for a separator, so both the names and the
    // order are compared in one list.
    auto entries = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << a->objectName() + '=' + (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    EXPECT_EQ(entries(f.ui.MenuFile),
              QStringList({"MenuLoad=Load...", "MenuSave=Save...", "MenuSep1=-", "MenuExit=Quit"}));
    // A separator with a text is drawn as a section showing that text.
    EXPECT_TRUE(f.ui.MenuSep1->text().isEmpty());
    // The submenu's action has no object name of its own, which gives the "=Select" entry.
    EXPECT_EQ(entries(f.ui.MenuConnection), QStringList({"=Select", "MenuItem1=Config"}));
    // The first action of the Connection menu opens the submenu of connection kinds.
    EXPECT_EQ(f.ui.MenuConnection->actions().first()->menu(), f.ui.MenuSelect);
    EXPECT_EQ(entries(f.ui.MenuSelect),
              QStringList({"SerialMenu=Serial", "MBOverSerialMenu=Modbus Over Serial",
                           "MBOverIPMenu=Modbus Over IP (dev)", "TcpIpMenu=TCP/IP",
                           "DriverSpoolMenu=Driver Spool", "GenericMenu=Generic"}));
    EXPECT_EQ(entries(f.ui.MenuItem3), QStringList({"MenuFirmware=Send Binary File..."}));
    EXPECT_EQ(entries(f.ui.MenuItem2), QStringList({"MenuConfigBtn=Config Buttons ..."}));
    // The titles belong to the menus named MenuItem3 and MenuItem2, as they stand.
    EXPECT_EQ(f.ui.MenuItem3->title(), "Tools");
    EXPECT_EQ(f.ui.MenuItem2->title(), "Help");

    // The kinds can carry the check mark of the selected one, and each has a
    // picture; "Config" has the gear of the connection bar.
    for (QAction* a : f.ui.MenuSelect->actions()) {
        // Every kind is checkable, but none is checked when the form opens.
        EXPECT_TRUE(a->isCheckable()) << a->objectName().toStdString();
        EXPECT_FALSE(a->isChecked()) << a->objectName().toStdString();
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
    }
    EXPECT_FALSE(f.ui.MenuItem1->icon().isNull());
    // Equal cache keys mean the two hold one shared icon, not just two similar pictures.
    EXPECT_EQ(f.ui.MenuItem1->icon().cacheKey(), f.ui.ConnectionConfigBtn->icon().cacheKey());
}

TEST(MainWindowForm, DescriptionConnectsNothing)
{
    MainForm f;
    // The window's code binds every handler; a click on the form alone
    // changes nothing.
    QSignalSpy enabled(f.ui.ConnectionEnabled, &QCheckBox::stateChanged);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    // With no handlers connected, the click leaves the memo, the hidden button and the title as
    // they were.
    QTest::mouseClick(f.ui.ButtonSend, Qt::LeftButton);
    // Moving from checked to unchecked emits stateChanged once. A count of 1 shows that the signal
    // fires while nothing in the form reacts to it.
    f.ui.ConnectionEnabled->setChecked(false);
    EXPECT_EQ(enabled.size(), 1);
    EXPECT_EQ(f.ui.ReceiveMemo->toPlainText(), "");
    EXPECT_TRUE(f.ui.ButtonHexa->isHidden());
    EXPECT_EQ(f.window.windowTitle(), "PeluxTerminal");
}

// ------------------------------------------------------------ host/port dialog

TEST(EthernetBoxForm, NamesCaptionsAndFixedSize)
{
    // The dialog is built with no parent here, so it opens as its own top-level window.
    EthernetBox box;
    EXPECT_EQ(box.objectName(), "EthernetBox");
    EXPECT_EQ(box.windowTitle(), "Ethernet parameters");
    EXPECT_EQ(box.size(), QSize(433, 161));
    // Equal minimum and maximum sizes make the dialog fixed at 433 by 161.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowContextHelpButtonHint);

    struct Row {
        LabeledEdit* edit;
        const char* name;
    };
    for (const Row& r : {Row{box.ui->LEditAddress, "LEditAddress"}, Row{box.ui->LEditPort, "LEditPort"},
                         Row{box.ui->LEditSlave, "LEditSlave"}}) {
        EXPECT_EQ(r.edit->objectName(), r.name);
        // Each edit's text and label equal its own name, because the form sets only these as
        // captions.
        EXPECT_EQ(r.edit->text(), r.name);
        EXPECT_EQ(r.edit->labelText(), r.name);
        EXPECT_EQ(r.edit->labelPosition(), LabeledEdit::Left);
        // The dialog's labels are 19 pixels high, against 15 on the main form.
        EXPECT_EQ(r.edit->labelHeight(), 19);
        EXPECT_EQ(r.edit->parentWidget(), box.ui->PanelClient);
    }
    EXPECT_EQ(box.ui->LabelDefaultPort->text(), "LabelDefaultPort");
    EXPECT_EQ(box.ui->OKBtn->parentWidget(), box.ui->PanelBottom);
    EXPECT_EQ(box.ui->CancelBtn->parentWidget(), box.ui->PanelBottom);
    // remove('&') strips the mnemonic marker from the copy of the text, so "&OK" and "OK" both
    // pass.
    EXPECT_EQ(box.ui->OKBtn->text().remove('&'), "OK");
    EXPECT_EQ(box.ui->CancelBtn->text(), "Cancel");
    EXPECT_FALSE(box.ui->OKBtn->icon().isNull());
    EXPECT_FALSE(box.ui->CancelBtn->icon().isNull());
    // As the default button, OK is what Enter in one of the edits triggers.
    EXPECT_TRUE(box.ui->OKBtn->isDefault());

    // Resizing is refused.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // A fixed-size dialog ignores resize even once it is shown, so the size stays at its designed
    // value.
    box.resize(800, 600);
    EXPECT_EQ(box.size(), QSize(433, 161));
}

TEST(EthernetBoxForm, KeepsItsPlaceWhateverTheMainWindow)
{
    QMainWindow main;
    main.setGeometry(40, 30, 500, 300);
    main.show();
    // The main window is the dialog's parent, yet the dialog's position must not depend on where
    // the main window is.
    EthernetBox box(&main);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.pos(), EthernetBox::designedPos());
    box.hide();
    // The main window moves while the dialog is hidden. Showing the dialog again must still put it
    // at the same designed position.
    main.move(300, 200);
    box.show();
    EXPECT_EQ(box.pos(), EthernetBox::designedPos());
}

TEST(EthernetBoxForm, EnterAcceptsEscapeAndCancelReject)
{
    struct Case {
        const char* what;
        std::function<void(EthernetBox&)> act;
        int result;
        const char* address; // what the caller reads back
    };
    // Every case expects the address to read back unchanged. Accepting keeps the typed text, and
    // rejecting does not clear it either.
    const std::vector<Case> cases = {
        {"Enter in the address", [](EthernetBox& b) {
             // Enter is pressed inside the address edit, not on a button, so acceptance has to
             // come from the default button.
             b.ui->LEditAddress->edit()->setFocus();
             QTest::keyClick(b.ui->LEditAddress->edit(), Qt::Key_Return);
         }, QDialog::Accepted, "10.0.0.7"},
        {"OK clicked", [](EthernetBox& b) { QTest::mouseClick(b.ui->OKBtn, Qt::LeftButton); },
         QDialog::Accepted, "10.0.0.7"},
        {"Escape", [](EthernetBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, QDialog::Rejected, "10.0.0.7"},
        {"Cancel clicked", [](EthernetBox& b) { QTest::mouseClick(b.ui->CancelBtn, Qt::LeftButton); },
         QDialog::Rejected, "10.0.0.7"},
    };
    for (const Case& c : cases) {
        EthernetBox box;
        box.ui->LEditAddress->setText(QStringLiteral("10.0.0.7"));
        box.ui->LEditSlave->hide();
        // finished is emitted once with the result code, whether the dialog closes by accept or
        // reject.
        QSignalSpy finished(&box, &QDialog::finished);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box)) << c.what;
        // The dialog must be the active window for the Escape key sent to it to reach it.
        box.activateWindow();
        c.act(box);
        ASSERT_EQ(finished.size(), 1) << c.what;
        // The first emission's first argument is the result, compared with QDialog::Accepted or
        // Rejected.
        EXPECT_EQ(finished.first().first().toInt(), c.result) << c.what;
        // Both acceptance and rejection close the dialog.
        EXPECT_FALSE(box.isVisible()) << c.what;
        EXPECT_EQ(box.ui->LEditAddress->text(), c.address) << c.what;
    }
}

// ------------------------------------------------------------ small widgets

TEST(LabeledEditWidget, ApiReachesTheEditAndLabel)
{
    LabeledEdit e;
    QSignalSpy changed(&e, &LabeledEdit::textChanged);
    e.setLabelText(QStringLiteral("Host"));
    e.setMaxLength(3);
    // A limit of 3 does not cut text set by code, so all six characters remain.
    e.setText(QStringLiteral("abcdef"));
    EXPECT_EQ(e.EditLabel()->text(), "Host");
    EXPECT_EQ(e.text(), "abcdef"); // the limit holds typing only, not code
    EXPECT_EQ(e.maxLength(), 3);
    // Only setText emits textChanged, once. Setting the label text and the length limit emit
    // nothing.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().first().toString(), "abcdef");

    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    // Clearing the text emits textChanged again, which is why later checks read last() instead of
    // a count.
    e.setText(QString());
    e.setFocus();
    // Five keys are typed but the limit of 3 keeps only the first three, giving "123".
    QTest::keyClicks(e.edit(), QStringLiteral("12345"));
    EXPECT_EQ(e.text(), "123");
    EXPECT_EQ(changed.last().first().toString(), "123");

    // read-only stops typing, not code
    e.setReadOnly(true);
    // With the edit read-only, the typed "9" is dropped.
    QTest::keyClicks(e.edit(), QStringLiteral("9"));
    EXPECT_EQ(e.text(), "123");
    e.setText(QStringLiteral("7"));
    EXPECT_EQ(e.text(), "7");

    // the properties the form sets are reachable by name
    EXPECT_TRUE(e.setProperty("labelText", QStringLiteral("Port")));
    // setProperty returns true only for a declared property; an unknown name would create a
    // dynamic property and return false. This checks that maxLength, readOnly and text are
    // declared.
    EXPECT_TRUE(e.setProperty("maxLength", 5));
    EXPECT_TRUE(e.setProperty("readOnly", false));
    EXPECT_TRUE(e.setProperty("text", QStringLiteral("502")));
    EXPECT_EQ(e.labelText(), "Port");
    EXPECT_EQ(e.maxLength(), 5);
    EXPECT_FALSE(e.isReadOnly());
    EXPECT_EQ(e.text(), "502");
}

TEST(LabeledEditWidget, LabelAboveOrLeft)
{
    LabeledEdit e;
    e.setLabelText(QStringLiteral("Slave Id"));
    e.setLabelHeight(15);
    e.resize(120, 60);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    // processEvents lets pending layout requests run, so the geometry read afterwards reflects the
    // last label position set.
    const auto placed = [&] {
        QCoreApplication::processEvents();
        return std::pair(e.EditLabel()->geometry(), e.edit()->geometry());
    };

    auto [label, edit] = placed();
    EXPECT_LE(label.bottom(), edit.top());
    EXPECT_EQ(label.height(), 15);

    e.setLabelPosition(LabeledEdit::Left);
    std::tie(label, edit) = placed();
    EXPECT_LE(label.right(), edit.left());
    // The label height is 15 only when the label is above the edit. Beside the edit, the label
    // takes the edit's height.
    EXPECT_GT(label.height(), 15); // beside the edit, it follows the edit

    e.setLabelPosition(LabeledEdit::Above);
    std::tie(label, edit) = placed();
    EXPECT_LE(label.bottom(), edit.top());
    EXPECT_EQ(label.height(), 15);
}

QColor pixelAt(QWidget& w, QPoint p)
{
    // grab() renders the widget into a pixmap even when it is not shown. Each call paints again,
    // so it reflects the current brush colour.
    return w.grab().toImage().pixelColor(p);
}

TEST(ShapeWidget, PaintsItsBrushColourAsACircle)
{
    Shape s;
    // At 33 by 17 the shorter side is 17, so the circle is centred near (16, 8) with a radius of
    // about 8.
    s.resize(33, 17);
    EXPECT_TRUE(s.brushColor().isValid());
    s.setBrushColor(QColor(255, 0, 0));
    EXPECT_EQ(s.brushColor(), QColor(255, 0, 0));
    EXPECT_EQ(pixelAt(s, QPoint(16, 8)), QColor(255, 0, 0));
    // A circle of the shorter side: the corners of a wide lamp stay clear.
    EXPECT_NE(pixelAt(s, QPoint(2, 8)), QColor(255, 0, 0));
    // The points (2, 8) and (30, 8) are 14 pixels from the centre, outside a radius of about 8, so
    // the brush colour must not reach them.
    EXPECT_NE(pixelAt(s, QPoint(30, 8)), QColor(255, 0, 0));

    s.setBrushColor(QColor(0, 255, 0));
    EXPECT_EQ(pixelAt(s, QPoint(16, 8)), QColor(0, 255, 0));
    // setProperty succeeds only because brushColor is a declared property, and the new colour is
    // painted at the next grab.
    EXPECT_TRUE(s.setProperty("brushColor", QColor(255, 255, 0)));
    EXPECT_EQ(pixelAt(s, QPoint(16, 8)), QColor(255, 255, 0));
}

TEST(GradientPanelWidget, TwoPartGradientInsideTheBorder)
{
    GradientPanel p;
    // At a height of 100 the halves split at row 50: rows 0 to 49 form the upper gradient and rows
    // 50 to 99 the lower one.
    p.resize(200, 100);
    const QImage img = p.grab().toImage();
    // A tolerance of 3 per channel absorbs rounding in the gradient and the grab.
    auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
    };
    // Inside the bevel: top of each half starts at its designed colour.
    EXPECT_TRUE(near(img.pixelColor(100, 2), GradientPanel::upperTop())) << img.pixelColor(100, 2).name().toStdString();
    // Row 49 is the last row of the upper half and must already have reached that half's bottom
    // colour.
    EXPECT_TRUE(near(img.pixelColor(100, 49), GradientPanel::upperBottom()));
    EXPECT_TRUE(near(img.pixelColor(100, 50), GradientPanel::lowerTop()));
    // Row 96 sits just inside the bottom border, where the lower half ends at its designed colour.
    EXPECT_TRUE(near(img.pixelColor(100, 96), GradientPanel::lowerBottom()));
    // The break at half height is a step, not a blend.
    EXPECT_FALSE(near(img.pixelColor(100, 49), img.pixelColor(100, 50)));
    // The border: a darker frame on every side.
    for (QPoint edge : {QPoint(100, 0), QPoint(100, 99), QPoint(0, 50), QPoint(199, 50)})
        EXPECT_LT(img.pixelColor(edge).lightness(), 215) << edge.x() << "," << edge.y();
}

} // namespace
