#include "window/SendPane.h"

#include "window/MemoPelux.h"
#include "core/SendTextFile.h"
#include "platform/FileDialog.h"
#include "widgets/ExceptionGuard.h"
#include "widgets/LabeledEdit.h"
#include "widgets/MessageDialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>

namespace {
// Built by hand rather than from a literal so that the backslashes are
// plainly characters of the text.
QStringList InitialLines(const QString& third)
{
    return {QStringLiteral("Mémo Pelux\\n"), QStringLiteral("\\U \\u\\n"), third + QStringLiteral("\\n")};
}

// A send carries at most the bytes of the send buffer, and no byte takes more
// than four characters of the notation ("\xHH", an octal "\ooo"): a longer
// line holds more than any send can use. The memo would lay such a line out
// for seconds (300,000 characters: about 6 s) with the window frozen, so a
// file that has one is refused and nothing changes; cutting it would leave a
// memo that, saved back, loses the rest of the line. The whole text is
// bounded too, with room for comments: a memo of tens of thousands of lines
// takes as long to build.
constexpr qsizetype SendBufferBytes = qsizetype(SendBufferSize);
constexpr qsizetype MaxLineChars = 4 * SendBufferBytes;
constexpr qsizetype MaxTextChars = 4 * MaxLineChars;   // each line break counted as one

// Why `lines` are not loaded into a memo; empty when they can be.
QString RefusalOf(const QStringList& lines)
{
    qsizetype total = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > MaxLineChars)
            return QStringLiteral("Line %1 holds %2 characters, more than a send can carry: a send takes at most "
                                  "%3 bytes, written in at most %4 characters. The file was not loaded.")
                .arg(i + 1).arg(lines[i].size()).arg(SendBufferBytes).arg(MaxLineChars);
        total += lines[i].size() + 1;
    }
    if (total > MaxTextChars)
        return QStringLiteral("The file holds %1 characters, more than a send text can hold (at most %2; a send "
                              "takes at most %3 bytes). The file was not loaded.")
            .arg(total).arg(MaxTextChars).arg(SendBufferBytes);
    return {};
}
} // namespace

SendPane::SendPane(const Widgets& widgets, std::function<bool(QObject*)> send)
    : w_(widgets), send_(std::move(send))
{
}

SendPane::~SendPane()
{
    // The memos belong to the window's widgets and may outlive this part.
    QObject::disconnect(primaryChanged_);
    QObject::disconnect(secondaryChanged_);
}

// ---- the memos

void SendPane::CreateMemos(const QString& editorFontName, int editorFontSize)
{
    QFont editorFont(editorFontName);
    if (editorFontSize > 0)
        editorFont.setPointSize(editorFontSize);

    auto makeSendMemo = [&](QWidget* tab, const QString& name, const QString& third,
                            QMetaObject::Connection& changed) {
        auto* memo = new MemoPelux(tab);
        memo->setObjectName(name);
        memo->move(0, 0);
        if (tab->layout())
            tab->layout()->addWidget(memo); // fills the tab
        memo->setFont(editorFont);
        memo->clear();
        for (const QString& line : InitialLines(third))
            memo->AddLine(line);
        changed = QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                                   ExceptionGuard::Guarded([this] { ShowByteCount(); }));
        memo->setVisible(true);
        return memo;
    };
    primary_ = makeSendMemo(w_.primaryTab, QStringLiteral("PrimaryDialog"), QStringLiteral("Primary"),
                            primaryChanged_);
    active_ = primary_;
    secondary_ = makeSendMemo(w_.secondaryTab, QStringLiteral("SecondaryDialog"), QStringLiteral("Secondary"),
                              secondaryChanged_);

    // Custom-button and serial-number texts pass through this one, never shown.
    button_ = new MemoPelux(w_.buttonMemoParent);
    button_->setObjectName(QStringLiteral("ButtonDialog"));
    button_->clear();
    button_->move(0, 0);
    button_->setVisible(false);
}

void SendPane::FollowTab()
{
    if (w_.tabs->currentWidget() == w_.primaryTab) {
        active_ = primary_;
        activeFile_ = &memo1File_;
    } else {
        active_ = secondary_;
        activeFile_ = &memo2File_;
    }
    ShowByteCount();
    ShowSendCaption();
}

void SendPane::ShowByteCount()
{
    if (!active_)
        return;
    w_.byteCount->setText(QString::number(MemoByteCount(*active_, w_.user1->text(), w_.user2->text())));
}

void SendPane::ShowSendCaption()
{
    w_.send->setText(QStringLiteral("Send ") + w_.tabs->tabText(w_.tabs->currentIndex()));
    // The button sizes itself to its caption, keeping its height.
    w_.send->resize(std::max(w_.send->sizeHint().width(), w_.send->minimumWidth()), w_.send->height());
}

// ---- sending

bool SendPane::encodeAndSend(const MemoPelux& memo, QObject* sender)
{
    SendBuffer encoded{};
    EncodeMemoText(memo, count_, w_.user1->text(), w_.user2->text(), encoded);
    data_ = encoded;
    return send_(sender);
}

void SendPane::SendActive(QObject* sender)
{
    if (!active_)
        return;
    encodeAndSend(*active_, sender);
}

bool SendPane::SendLines(const QStringList& lines, QObject* sender)
{
    if (!button_)
        return false;
    button_->clear();
    for (const QString& line : lines)
        button_->AddLine(line);
    return encodeAndSend(*button_, sender); // also with nothing to send
}

void SendPane::EncodeActive(std::int32_t& count, std::span<std::uint8_t, SendBufferSize> buffer) const
{
    EncodeMemoText(*active_, count, w_.user1->text(), w_.user2->text(), buffer);
}

std::span<const std::uint8_t> SendPane::SendBytes() const
{
    return std::span(data_).first(std::size_t(std::clamp(count_, 0, int(data_.size()))));
}

// ---- the files tied to the tabs

bool SendPane::LoadFromTextFile(MemoPelux* memo, const QString& fileName)
{
    const SendTextFile::ReadResult r = SendTextFile::ReadLines(fileName);
    if (const QString refusal = RefusalOf(r.lines); !refusal.isEmpty()) {
        MessageDialog::Show(refusal, MessageDialog::Kind::Error);
        return false;
    }
    // A file that cannot be opened leaves the memo as it was; one that fails
    // midway leaves what was read so far.
    if (r.opened)
        memo->setPlainText(r.lines.join(u'\n'));
    if (!r.ok)
        MessageDialog::Show(QLatin1String(SendTextFile::ErrorPrefix) + r.error, MessageDialog::Kind::Error);
    return true;
}

void SendPane::onChosenFile(FileDialog& dialog, QWidget* parent, const std::function<bool(const QString&)>& work)
{
    // The Send caption follows in every case, also when `work` fails (then
    // the tie stays as it was).
    if (!dialog.Execute(parent))
        return;
    const QString chosen = dialog.FileName;
    try {
        if (work(chosen)) {
            *activeFile_ = chosen;
            w_.tabs->setTabText(w_.tabs->currentIndex(), SendTextFile::TabCaption(chosen));
        }
    } catch (...) {
        ShowSendCaption();
        throw;
    }
    ShowSendCaption();
}

void SendPane::LoadActive(FileDialog& dialog, QWidget* parent)
{
    dialog.FileName = *activeFile_;
    dialog.Filter = QStringLiteral("Text|*.txt|All|*.*");
    // The tab is tied to the file even when it could not be read, but not to
    // one refused for its length: saving the memo would replace the file.
    onChosenFile(dialog, parent, [this](const QString& file) { return LoadFromTextFile(active_, file); });
}

void SendPane::SaveActive(FileDialog& dialog, QWidget* parent)
{
    dialog.Filter = QStringLiteral("Text|*.txt|All|*.*");
    dialog.DefaultExt = QStringLiteral(".txt");
    dialog.FileName = *activeFile_;
    // A failed write leaves the old file whole.
    onChosenFile(dialog, parent, [this](const QString& file) {
        SendTextFile::WriteLines(file, active_->Lines());
        return true;
    });
}

void SendPane::ReloadFiles()
{
    const struct {
        QString& file;
        MemoPelux* memo;
        QWidget* tab;
    } ties[] = {{memo1File_, primary_, w_.primaryTab}, {memo2File_, secondary_, w_.secondaryTab}};
    for (const auto& t : ties) {
        if (!t.file.isEmpty() && QFileInfo(t.file).isFile() && LoadFromTextFile(t.memo, t.file)) {
            w_.tabs->setTabText(w_.tabs->indexOf(t.tab), SendTextFile::TabCaption(t.file));
        } else {
            // A file that is gone (or refused) is forgotten; the tab keeps its own name.
            t.file.clear();
        }
    }
    ShowSendCaption();
}
