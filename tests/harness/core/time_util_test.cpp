#include "harness/core/time_util.h"

#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <set>

#include "support/test_support.h"

using namespace pavlune;

namespace {

qint64 idNumber(const QString& id, const QString& prefix) {
    EXPECT_TRUE(id.startsWith(prefix + "-")) << id.toStdString();
    bool ok = false;
    const qint64 number = id.mid(prefix.size() + 1).toLongLong(&ok);
    EXPECT_TRUE(ok) << id.toStdString();
    return number;
}

}  // namespace

// A tight loop makes many ids within one microsecond; every one must still be new and larger.
TEST(TimeUtilTest, IdsMadeInOneMicrosecondStillIncrease) {
    qint64 previous = 0;
    for (int i = 0; i < 20000; ++i) {
        const qint64 number = idNumber(prefixedId(QStringLiteral("kb")), QStringLiteral("kb"));
        ASSERT_GT(number, previous) << i;
        previous = number;
    }
    // The ids stay on the clock: never behind it, so ids of later runs keep sorting after these.
    EXPECT_GE(nowMicros() + 20000, previous);
}

TEST(TimeUtilTest, IdsMadeOnSeveralThreadsAreAllDistinct) {
    const int perThread = 5000;
    const QList<int> workers{0, 1, 2, 3};
    const QList<QList<qint64>> made = QtConcurrent::blockingMapped(workers, [](int) {
        QList<qint64> numbers;
        for (int i = 0; i < perThread; ++i)
            numbers << uniqueMicros();
        return numbers;
    });
    std::set<qint64> all;
    for (const QList<qint64>& numbers : made) {
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        all.insert(numbers.begin(), numbers.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(perThread * workers.size()));
}
