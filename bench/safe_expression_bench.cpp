/*
 * Times SafeExpression::eval on a short sum, a mix of functions and logic, and a sum near the
 * length limit.
 */
#include <benchmark/benchmark.h>

#include "harness/tools/safe_expression.h"

using pavlune::SafeExpression;

namespace {

void BM_SimpleArithmetic(benchmark::State& state) {
    const QString expression = QStringLiteral("2 + 3 * 4");
    for (auto _ : state)
        benchmark::DoNotOptimize(SafeExpression::eval(expression));
}
BENCHMARK(BM_SimpleArithmetic);

void BM_FunctionsAndLogic(benchmark::State& state) {
    // 1024 % 7 is 2 and sqrt(16) is 4, so both conditions hold and the upper('ok') branch is
    // chosen.
    const QString expression =
        QStringLiteral("max(abs(-7), pow(2, 10)) % 7 == 2 && sqrt(16) >= 4 ? upper('ok') + str(pi) : 'no'");
    for (auto _ : state)
        benchmark::DoNotOptimize(SafeExpression::eval(expression));
}
BENCHMARK(BM_FunctionsAndLogic);

// The longest text accepted: a sum of 2048 characters.
void BM_LongestSum(benchmark::State& state) {
    QString expression = QStringLiteral("1");
    // With a limit of 2048 this stops at 1 + 4 * 511 = 2045 characters.
    while (expression.size() + 4 <= SafeExpression::kMaxLength)
        expression += QStringLiteral(" + 1");
    for (auto _ : state)
        benchmark::DoNotOptimize(SafeExpression::eval(expression));
    state.SetBytesProcessed(state.iterations() * expression.size());
}
BENCHMARK(BM_LongestSum);

}  // namespace
