#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "harness/core/error_text.h"

namespace pavlune::test {

// A library loaded on first use that cannot be loaded fails with a text that starts by naming the
// library and names the missing part: a file that is not there, or a library that is not the one
// asked for (libz), which lacks `firstFunction`.
template <typename Library>
void expectLoadFailuresNamed(const char* library, const char* firstFunction) {
    const struct {
        const char* file;
        const char* named;
    } failures[] = {
        {"pavlune-no-such-library", "pavlune-no-such-library"},
        {"z", firstFunction},
    };
    for (const auto& failure : failures) {
        try {
            Library::load(QString::fromLatin1(failure.file), 1);
            ADD_FAILURE() << failure.file << " loaded";
        } catch (const StateError& error) {
            const QString text = QString::fromUtf8(error.what());
            EXPECT_TRUE(text.contains(QLatin1String(failure.named))) << error.what();
            EXPECT_TRUE(text.startsWith(QStringLiteral("无法加载 ") + QLatin1String(library)))
                << error.what();
        }
    }
}

}  // namespace pavlune::test
