#pragma once

#include <QString>
#include <QStringList>

namespace pavlune::bench {

// The long reply of the Markdown benchmarks: 2,000 lines of every kind of block (headings,
// paragraphs with inline markup, lists, quotes, code fences and tables), one line per streamed piece.
constexpr int kLongReplyLines = 2000;

inline QStringList longReplyLines() {
    QStringList lines;
    for (int i = 0; lines.size() < kLongReplyLines; ++i) {
        lines << QStringLiteral("## 第 %1 节").arg(i) << QString()
              << QStringLiteral(
                     "这是一段 **加粗** 与 *斜体* 的说明文字，带 `代码` 和 [链接](http://example.com)。")
              << QString() << QStringLiteral("- 要点一") << QStringLiteral("- 要点二") << QString()
              << QStringLiteral("> 引用的一句话") << QString() << QStringLiteral("```python")
              << QStringLiteral("def f(x):") << QStringLiteral("    return x * %1").arg(i)
              << QStringLiteral("```") << QString() << QStringLiteral("| 列 | 值 |")
              << QStringLiteral("|---|---|") << QStringLiteral("| a | %1 |").arg(i) << QString();
    }
    return lines.mid(0, kLongReplyLines);
}

}  // namespace pavlune::bench
