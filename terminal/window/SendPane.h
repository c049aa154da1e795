#pragma once
// The send side of the main window: the two send texts in the tabs
// (MemoPrimary, MemoSecondary), the active one that follows the tab, the
// hidden memo through which the custom buttons and the serial-number command
// are encoded (ButtonMemo), the byte count under the texts, the Send
// button's caption, the send buffer a kind sends from, and the file each tab
// is tied to.
//
// A send encodes the text at the moment of sending, with the user texts as
// they are then, into the send buffer, and hands the buffer to the selected
// kind. The window owns the widgets and the file dialogs; this part fills
// and reads them.
#include "core/EscapeEncoder.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <span>

class FileDialog;
class LabeledEdit;
class MemoPelux;
class QLabel;
class QObject;
class QPushButton;
class QTabWidget;
class QWidget;

class SendPane
{
public:
    struct Widgets {
        QTabWidget* tabs = nullptr;           // PageControl1: one send text a tab
        QWidget* primaryTab = nullptr;        // TabMain: holds MemoPrimary
        QWidget* secondaryTab = nullptr;      // TabSecond: holds MemoSecondary
        QWidget* buttonMemoParent = nullptr;  // PanelClientTop: holds the hidden ButtonMemo
        QLabel* byteCount = nullptr;          // Label1: the bytes the active text encodes to
        QPushButton* send = nullptr;          // ButtonSend: its caption names the tab
        LabeledEdit* user1 = nullptr;         // LabeledUserEdit1: what \U stands for
        LabeledEdit* user2 = nullptr;         // LabeledUserEdit2: what \u stands for
    };
    // `send` hands the send buffer to the selected kind and tells whether all
    // of it went out (the window's CurSendBuffer).
    SendPane(const Widgets& widgets, std::function<bool(QObject*)> send);
    ~SendPane();
    SendPane(const SendPane&) = delete;
    SendPane& operator=(const SendPane&) = delete;

    // ---- the memos
    // Makes the two send texts with their first lines, in `editorFont` (a
    // size of 0 or less keeps the font's own), and the hidden ButtonMemo;
    // MemoPrimary is active.
    void CreateMemos(const QString& editorFontName, int editorFontSize);
    MemoPelux* MemoPrimary() const { return primary_; }
    MemoPelux* MemoSecondary() const { return secondary_; }
    MemoPelux* ActiveMemo() const { return active_; }
    MemoPelux* ButtonMemo() const { return button_; }
    // The active text and its file follow the current tab; then the count and the caption.
    void FollowTab();
    // The byte count shows what the active text encodes to now.
    void ShowByteCount();
    // The Send button names the current tab.
    void ShowSendCaption();

    // ---- sending
    // Encodes the active text and sends it; nothing before the memos exist.
    void SendActive(QObject* sender);
    // Encodes `lines` through ButtonMemo and sends them, also when there is
    // nothing to send; true when all of it went out, false before the memos exist.
    bool SendLines(const QStringList& lines, QObject* sender);
    // Encodes the active text as a send would, into `buffer` (its byte count
    // in `count`), the send buffer left alone; the memos must exist.
    void EncodeActive(std::int32_t& count, std::span<std::uint8_t, SendBufferSize> buffer) const;

    // ---- the send buffer: what the last send encoded; its first SendCount() bytes go out
    std::span<const std::uint8_t> SendBytes() const;
    const SendBuffer& SendData() const { return data_; }
    int SendCount() const { return count_; }
    // Tests put bytes to send in the buffer by hand.
    SendBuffer& SendData() { return data_; }
    void SetSendCount(int count) { count_ = count; }

    // ---- the files tied to the tabs (empty: none)
    const QString& Memo1File() const { return memo1File_; }
    const QString& Memo2File() const { return memo2File_; }
    const QString& ActiveMemoFile() const { return *activeFile_; }
    void SetMemo1File(const QString& file) { memo1File_ = file; }
    void SetMemo2File(const QString& file) { memo2File_ = file; }
    // Loads the file chosen in `dialog` into the active text and ties the tab to it.
    void LoadActive(FileDialog& dialog, QWidget* parent);
    // Saves the active text to the file chosen in `dialog` and ties the tab to it.
    void SaveActive(FileDialog& dialog, QWidget* parent);
    // Loads each tab's file again; a file that is gone or refused is forgotten.
    void ReloadFiles();
    // False when the file was refused (a text longer than a send can use):
    // the memo is as it was and the file must not be tied to a tab.
    static bool LoadFromTextFile(MemoPelux* memo, const QString& fileName);

private:
    // Shows `dialog`; once the user has chosen a file, runs `work` on it and
    // ties the active tab to the file unless `work` says no.
    void onChosenFile(FileDialog& dialog, QWidget* parent, const std::function<bool(const QString&)>& work);
    // Encodes `memo` into the send buffer and sends it.
    bool encodeAndSend(const MemoPelux& memo, QObject* sender);

    Widgets w_;
    std::function<bool(QObject*)> send_;
    MemoPelux* primary_ = nullptr;
    MemoPelux* secondary_ = nullptr;
    MemoPelux* active_ = nullptr;
    MemoPelux* button_ = nullptr;
    QMetaObject::Connection primaryChanged_, secondaryChanged_;
    SendBuffer data_{};
    int count_ = 0;
    QString memo1File_, memo2File_;
    QString* activeFile_ = &memo1File_;
};
