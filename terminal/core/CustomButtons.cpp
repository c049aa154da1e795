/*
 * Reads the settings of the eight custom buttons from one INI file. Button n uses section BTNn and
 * its Caption and Message keys, and each missing key falls back to that button's own default.
 */
#include "core/CustomButtons.h"

#include "core/IniFile.h"

#include <QFileInfo>

namespace CustomButtons {

Config Read(const QString& path)
{
    Config c;
    const IniFile ini(path);
    c.groupCaption = QStringLiteral("Config with ") + QFileInfo(path).fileName();
    for (int n = 1; n <= Count; ++n) {
        const QString section = QStringLiteral("BTN%1").arg(n);
        const QString name = QStringLiteral("Btn%1").arg(n);
        // The arrays count from 0 and buttons from 1, so n = 3 reads section BTN3 into
        // captions[2].
        c.captions[n - 1] = ini.ReadString(section, QStringLiteral("Caption"), name);
        c.messages[n - 1] = ini.ReadString(section, QStringLiteral("Message"), name + QStringLiteral("\\r\\n"));
    }
    return c;
}

} // namespace CustomButtons
