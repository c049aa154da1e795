// The three gradient panels stay light under every theme: what is written
// straight on them must stay readable there (WCAG contrast of at least 4.5
// to 1 against every colour of the panel's gradient), while the fields and
// buttons on them keep the theme's own readable colours.
#include "settings_fixture.h"

#include "core/ReceiveModel.h"
#include "widgets/GradientPanel.h"
#include "widgets/LabeledEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The lowest contrast of `text` against the colours the panel paints.
double onPanel(const QColor& text)
{
    double least = 100;
    for (const QColor& ground : {GradientPanel::upperTop(), GradientPanel::upperBottom(), GradientPanel::lowerTop(),
                                 GradientPanel::lowerBottom()})
        least = std::min(least, contrast(text, ground));
    return least;
}

QPalette darkPalette()
{
    // As the dark themes of Linux desktops set it: light text on dark grounds.
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(50, 50, 50));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, QColor(90, 90, 90));
    p.setColor(QPalette::Dark, QColor(20, 20, 20));
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, r, QColor(127, 127, 127));
    return p;
}

QPalette highContrastPalette()
{
    // Yellow on black, as a high-contrast theme has it.
    QPalette p(Qt::yellow, Qt::black);
    p.setColor(QPalette::Text, Qt::yellow);
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::yellow);
    p.setColor(QPalette::Button, Qt::black);
    return p;
}

class DarkPaletteTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        themeBefore = QApplication::palette();
        writeSettings("[SerialNumber]\nVisible=1\n");
        open();
        activate();
        // Everything a connection kind or a capture may show on the panels.
        w->SetLamp(1, QStringLiteral("Answer"), true);
        w->SetLamp(2, QStringLiteral("Timeout OR Data-Qty"), true);
        w->ShowPort(QStringLiteral("MBSerial Port:"), QStringLiteral("/dev/ttyUSB0"));
        w->form()->CheckBoxChoice->setText(QStringLiteral("Big Endian"));
        w->form()->CheckBoxChoice->show();
        w->form()->CaptureLabel->setText(CaptureCountText(1234));
        w->form()->CaptureLabel->show();
    }
    void TearDown() override
    {
        QApplication::setPalette(themeBefore);
        WindowTest::TearDown();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QPalette themeBefore;
};

TEST_F(DarkPaletteTest, TextOnTheLightPanelsStaysDarkAndFieldsKeepTheTheme)
{
    struct Theme {
        const char* name;
        QPalette palette;
    };
    for (const Theme& theme : {Theme{"dark", darkPalette()}, Theme{"high contrast", highContrastPalette()},
                               Theme{"the platform's own", themeBefore}}) {
        SCOPED_TRACE(theme.name);
        QApplication::setPalette(theme.palette);
        settle();

        // Each text the users found unreadable, by the role it is drawn in.
        const std::vector<std::pair<QWidget*, QPalette::ColorRole>> written = {
            {w->form()->Label1, QPalette::WindowText},
            {w->form()->HexaMode, QPalette::WindowText},
            {w->form()->CheckBoxCapture, QPalette::WindowText},
            {w->form()->LabelReceiveWidth, QPalette::WindowText},
            {w->form()->CaptureLabel, QPalette::WindowText},
            {w->form()->ConnectionPortName->EditLabel(), QPalette::WindowText},
            {w->form()->Status1Label, QPalette::WindowText},
            {w->form()->Status2Label, QPalette::WindowText},
            {w->form()->CheckBoxChoice, QPalette::WindowText},
            // A group box's caption: one style takes the window text, another the text colour.
            {w->form()->ConfigBtnGroup, QPalette::WindowText},
            {w->form()->ConfigBtnGroup, QPalette::Text},
            {w->form()->SerialNbGroup, QPalette::WindowText},
            {w->form()->SerialNbGroup, QPalette::Text},
        };
        for (const auto& [widget, role] : written) {
            ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
            const QColor text = widget->palette().color(QPalette::Active, role);
            EXPECT_GE(onPanel(text), 4.5) << widget->objectName().toStdString() << " in " << text.name().toStdString();
        }

        // Fields and buttons on the panels paint their own ground: their
        // text keeps its contrast with it.
        const std::vector<std::tuple<QWidget*, QPalette::ColorRole, QPalette::ColorRole>> fields = {
            {w->form()->ConnectionPortName->edit(), QPalette::Text, QPalette::Base},
            {w->form()->EditSerial, QPalette::Text, QPalette::Base},
            {w->form()->ButtonReceiveClear, QPalette::ButtonText, QPalette::Button},
            {w->form()->ConfBtn1, QPalette::ButtonText, QPalette::Button},
            {w->form()->NumberSerialBtn, QPalette::ButtonText, QPalette::Button},
        };
        for (const auto& [field, fore, ground] : fields) {
            const QPalette& p = field->palette();
            EXPECT_EQ(p.color(fore), theme.palette.color(fore)) << field->objectName().toStdString();
            EXPECT_GE(contrast(p.color(fore), p.color(ground)), 4.5) << field->objectName().toStdString();
        }
    }
}

} // namespace
