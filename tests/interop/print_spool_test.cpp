// Raw print jobs against a real, private CUPS scheduler.
#include "platform/PrintSpooler.h"
#include "support/CupsServer.h"

#include <QFile>
#include <stdexcept>
#include <gtest/gtest.h>

namespace {

// The title every job is sent with, checked against what the scheduler lists.
const QString kJobName = QStringLiteral("PeluxTerminal RawData");

class PrintSpoolTest : public ::testing::Test
{
protected:
    // Every test needs the private scheduler; without it the test stops here.
    void SetUp() override
    {
        ASSERT_TRUE(cups.Started()) << cups.ErrorText().toStdString();
    }

    // One job the way the terminal makes it: open, document, page, bytes,
    // end of page and document, close.
    static bool sendRaw(const QString& queue, const QByteArray& bytes)
    {
        // Each step's call comes before && ok, so a failed step never skips the later ones:
        // EndPage and EndDoc still run and the printer is always closed.
        PrintSpooler spooler;
        if (!spooler.OpenPrinter(queue))
            return false;
        bool ok = spooler.StartDoc(kJobName);
        ok = spooler.StartPage() && ok;
        ok = spooler.Write(bytes) && ok;
        ok = spooler.EndPage() && ok;
        ok = spooler.EndDoc() && ok;
        spooler.ClosePrinter();
        return ok;
    }


    CupsServer cups;
};

// Bytes 0 to 255 in order, zero and the control codes included.
QByteArray everyByteValue()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

QByteArray largePattern()
{
    // Well beyond one network buffer, so the document travels in pieces.
    QByteArray b;
    // 300000 bytes; the i / 251 term shifts the pattern so it does not repeat every 256 bytes,
    // e.g. i = 251 gives (1757 + 1) & 0xff = 222.
    for (int i = 0; i < 300000; ++i)
        b.append(char((i * 7 + i / 251) & 0xff));
    return b;
}

TEST_F(PrintSpoolTest, JobCarriesTheBytesUnchangedAsOneRawDocument)
{
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("raw"))) << cups.ErrorText().toStdString();
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"printer escape sequence", QByteArray::fromHex("1b40410d0a")},
        {"every byte value, zero included", everyByteValue()},
        {"a large document", largePattern()},
    };
    // The queue keeps its completed jobs, so the list grows by one per case and its last entry is
    // the job just sent.
    int jobs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sendRaw(QStringLiteral("raw"), c.bytes));
        ++jobs;
        // The output file is read only once the queue is idle, when the job has finished.
        ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
        EXPECT_EQ(cups.Printed(QStringLiteral("raw")), c.bytes);
        const auto list = cups.Jobs(QStringLiteral("raw"));
        ASSERT_EQ(list.size(), jobs);
        EXPECT_EQ(list.last().title, kJobName);
        // The raw format means no filter changed the bytes on their way to the printer.
        EXPECT_EQ(list.last().format, QStringLiteral("application/vnd.cups-raw"));
        EXPECT_EQ(list.last().state, IPP_JSTATE_COMPLETED);
    }
}

TEST_F(PrintSpoolTest, EmptySendMakesAnEmptyJobAndLeavesTheQueueFree)
{
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("raw"))) << cups.ErrorText().toStdString();
    ASSERT_TRUE(sendRaw(QStringLiteral("raw"), {}));
    // The job must not sit waiting for a document that never comes.
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
    auto list = cups.Jobs(QStringLiteral("raw"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].title, kJobName);
    // An empty document is listed with size 0 and writes no output file.
    EXPECT_EQ(list[0].sizeKB, 0);
    EXPECT_FALSE(QFile::exists(cups.OutputFile(QStringLiteral("raw"))))
        << "the printer received something";

    // The next job prints as usual.
    ASSERT_TRUE(sendRaw(QStringLiteral("raw"), "after"));
    ASSERT_TRUE(cups.WaitUntilIdle(QStringLiteral("raw")));
    EXPECT_EQ(cups.Printed(QStringLiteral("raw")), QByteArray("after"));
    EXPECT_EQ(cups.Jobs(QStringLiteral("raw")).size(), 2);
}

TEST_F(PrintSpoolTest, MissingQueueFailsBeforeAnyJobIsMade)
{
    // gone is added and then removed, so it was once a known queue.
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("present")));
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("gone")));
    ASSERT_TRUE(PrintSpooler::InstalledPrinters().contains(QStringLiteral("gone")));
    ASSERT_TRUE(cups.RemoveQueue(QStringLiteral("gone")));

    // A name that never existed, a removed queue, the empty name, a path-like name and a
    // wrong-case name with a trailing space: none of them opens.
    for (const QString& name : {QStringLiteral("absent"), QStringLiteral("gone"), QString(),
                                QStringLiteral("present/extra"), QStringLiteral("PRESENT ")}) {
        SCOPED_TRACE(name.toStdString());
        PrintSpooler spooler;
        EXPECT_FALSE(spooler.OpenPrinter(name));
        EXPECT_FALSE(spooler.IsOpen());
        EXPECT_FALSE(spooler.LastError().isEmpty());
        // Without an open queue nothing further reaches the server.
        EXPECT_FALSE(spooler.StartDoc(kJobName));
        EXPECT_FALSE(spooler.Write("x", 1));
        EXPECT_FALSE(spooler.EndDoc());
        // JobId stays 0 when no job was made.
        EXPECT_EQ(spooler.JobId(), 0);
    }
    EXPECT_TRUE(cups.Jobs(QStringLiteral("present")).isEmpty());
    EXPECT_TRUE(cups.Jobs(QString()).isEmpty());
}

TEST_F(PrintSpoolTest, QueueThatRefusesJobsMakesNoJobAndNoOutput)
{
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("closed")));
    // Opening still succeeds on a queue that refuses jobs; only StartDoc fails, and the calls
    // after it fail too.
    ASSERT_TRUE(cups.RejectJobs(QStringLiteral("closed"))) << cups.ErrorText().toStdString();
    PrintSpooler spooler;
    ASSERT_TRUE(spooler.OpenPrinter(QStringLiteral("closed")));
    EXPECT_FALSE(spooler.StartDoc(kJobName));
    EXPECT_FALSE(spooler.LastError().isEmpty());
    EXPECT_FALSE(spooler.Write("x", 1));
    EXPECT_FALSE(spooler.EndDoc());
    spooler.ClosePrinter();
    EXPECT_TRUE(cups.Jobs(QStringLiteral("closed")).isEmpty());
    EXPECT_FALSE(QFile::exists(cups.OutputFile(QStringLiteral("closed"))));
}

TEST_F(PrintSpoolTest, InstalledPrintersListsTheQueuesOfTheServer)
{
    // Each test has its own scheduler, so it starts with no queues; the list's order is not fixed,
    // hence the sort below.
    EXPECT_TRUE(PrintSpooler::InstalledPrinters().isEmpty());
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("beta")));
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("alpha")));
    QStringList names = PrintSpooler::InstalledPrinters();
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("alpha"), QStringLiteral("beta")}));
}

TEST_F(PrintSpoolTest, SelectingAPrinterChecksTheNameOnlyWhileQueuesAreInstalled)
{
    // With no queue installed, any name is taken as it stands.
    PrintSpooler::SelectPrinter(QStringLiteral("anything"));
    EXPECT_EQ(PrintSpooler::CurrentPrinter(), QStringLiteral("anything"));

    ASSERT_TRUE(cups.AddQueue(QStringLiteral("Office")));
    // With queues installed, the match ignores case and the installed spelling is kept.
    PrintSpooler::SelectPrinter(QStringLiteral("office"));
    EXPECT_EQ(PrintSpooler::CurrentPrinter(), QStringLiteral("Office"));
    // A name that is not installed throws std::runtime_error and leaves the current printer
    // unchanged, as the check after the catch shows.
    try {
        PrintSpooler::SelectPrinter(QStringLiteral("anything"));
        ADD_FAILURE() << "no error for a printer that is not installed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Printer \u00abanything\u00bb is not installed.");
    }
    EXPECT_EQ(PrintSpooler::CurrentPrinter(), QStringLiteral("Office"));
}

} // namespace
