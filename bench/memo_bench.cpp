// Time of counting the bytes of a full send text (2048 bytes), which runs on
// every keystroke in the send memo. Goal: well under 50 microseconds.
#include "core/EscapeEncoder.h"
#include "QtBenchmarkMain.h"
#include "window/MemoPelux.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

// 32 lines of 64 characters: plain text, escapes, a comment and accents,
// 2048 characters in all; encodes to a little less than that.
QStringList MixedMemo()
{
    QStringList lines;
    const QString line = QStringLiteral("Temp=\\x41\\101 \\U/\\u \\DHhNnSs \\H é;remark of the operator  ");
    for (int i = 0; i < 32; ++i)
        lines << (line + QString(64 - line.size(), QLatin1Char('z')));
    return lines;
}

QStringList PlainMemo()
{
    QStringList lines;
    for (int i = 0; i < 32; ++i)
        lines << QString(64, QLatin1Char('a' + i % 26));
    return lines;
}

void Count(benchmark::State& state, const QStringList& memo)
{
    const MemoClock clock;
    std::int32_t n = 0;
    for (auto _ : state) {
        // Includes taking the lines as UTF-8, as the memo widget's caller does.
        n = MemoByteCount(MemoLinesFrom(memo), QStringLiteral("PELUX"), QStringLiteral("42"), clock);
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = n;
}

void BM_MemoByteCountPlain(benchmark::State& state) { Count(state, PlainMemo()); }
void BM_MemoByteCountMixed(benchmark::State& state) { Count(state, MixedMemo()); }

// What a keystroke in the send memo costs: the lines read from the widget,
// then counted.
void BM_MemoByteCountWidget(benchmark::State& state)
{
    MemoPelux memo;
    memo.setPlainText(MixedMemo().join(u'\n'));
    std::int32_t n = 0;
    for (auto _ : state) {
        n = MemoByteCount(memo, QStringLiteral("PELUX"), QStringLiteral("42"));
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = n;
}

} // namespace

BENCHMARK(BM_MemoByteCountPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoByteCountMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoByteCountWidget)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
